// The compressed BLOB chain: block layout, appends, gaps, extension and truncation, damaged blocks,
// cut chains with and without repair, and the plain format.
#include "engines/mdb/runtime/MdbBlobStream.h"

#include <cstring>
#include <limits>
#include <random>

#include "engines/mdb/runtime/MdbCompression.h"
#include "engines/mdb/runtime/MdbConst.h"
#include "MdbTestSupport.h"

namespace {

using MdbBlobStreamTest = MdbRuntimeTest;

// Each block of 97 bytes starts with 60 bytes that cycle through 13 letters, and the other 37 come
// from a generator seeded with Seed. The data compresses, but not to nothing, and two seeds give
// different bytes.
std::vector<Byte> Data(std::size_t N, unsigned Seed = 1) {
  std::vector<Byte> v(N);
  std::mt19937 Rng(Seed);
  for (std::size_t i = 0; i < N; ++i) v[i] = Byte((i % 97) < 60 ? 'a' + (i % 13) : Rng() % 256);
  return v;
}

// A block size of 0 leaves the stream to choose one from Mode, as DefaultBlockSizes shows. Start
// is the offset in the underlying stream where the chain begins.
TMdbBLOBDescriptor Descriptor(std::int32_t BlockSize, TMdbCompressionAlgorithm A = acaZLIB, Byte Mode = 1, Int64 Start = 0) {
  TMdbBLOBDescriptor D;
  D.BlockSize = BlockSize;
  D.CompressionAlgorithm = A;
  D.CompressionMode = Mode;
  D.StartPosition = Start;
  return D;
}

// Rewinds to 0 first, then demands that one Read return all Size() bytes. An empty BLOB is not
// read at all.
std::vector<Byte> ReadBlob(TMdbCompressedBLOBStream& B) {
  std::vector<Byte> v(static_cast<std::size_t>(B.Size()));
  B.SetPosition(0);
  if (!v.empty()) {
    EXPECT_EQ(B.Read(v.data(), Int64(v.size())), Int64(v.size()));
  }
  return v;
}

// Copies the header with memcpy because a block header may sit at any byte offset, not at one
// aligned for the struct.
TMdbCompressedStreamBlockHeader HeaderAt(TMdbMemoryStream& S, Int64 Pos) {
  TMdbCompressedStreamBlockHeader H;
  std::memcpy(&H, static_cast<Byte*>(S.Buffer()) + Pos, sizeof H);
  return H;
}

TEST_F(MdbBlobStreamTest, DefaultBlockSizes) {
  struct Case {
    Byte Mode;
    std::int32_t BlockSize;
  };
  // With BlockSize 0, modes 0, 1 and 3, 4 and 6, and 7 map to 102400, 524288, 1048576 and 1572864
  // bytes. No data has been written yet, so the compression rate is 0.
  for (const Case C : {Case{0, 102400}, Case{1, 524288}, Case{3, 524288}, Case{4, 1048576}, Case{6, 1048576}, Case{7, 1572864}}) {
    TMdbMemoryStream S;
    TMdbCompressedBLOBStream B(&S, Descriptor(0, acaZLIB, C.Mode), true, false);
    // Unary plus yields a prvalue copy, so EXPECT_EQ binds its reference to a temporary and not to
    // the descriptor's field.
    EXPECT_EQ(+B.BLOBDescriptor().BlockSize, C.BlockSize);
    EXPECT_EQ(B.BlockSize(), C.BlockSize);
    EXPECT_EQ(B.CompressionRate(), 0);
  }
}

TEST_F(MdbBlobStreamTest, ChainOfBlocksWithExtendTruncateAndWriteAt) {
  const auto Bytes = Data(250000);
  TMdbMemoryStream S;
  S.Write("prefix", 6);  // the chain may start inside a larger stream
  TMdbBLOBDescriptor Stored;
  {
    // The chain starts at offset 6, right after "prefix", so every position checked below counts
    // from there.
    TMdbCompressedBLOBStream B(&S, Descriptor(102400, acaZLIB, 1, 6), true, false);
    EXPECT_EQ(B.Write(Bytes.data(), Int64(Bytes.size())), Int64(Bytes.size()));
    Stored = B.BLOBDescriptor();
    EXPECT_EQ(+Stored.NumBlocks, 3);
    EXPECT_EQ(+Stored.UncompressedSize, 250000);
    Int64 Pos = 6;
    // 250000 bytes in blocks of 102400 give two full blocks and 250000 - 2 * 102400 = 45200 in the
    // last one.
    const std::int32_t Expected[] = {102400, 102400, 45200};
    for (int i = 0; i < 3; ++i) {
      const auto H = HeaderAt(S, Pos);
      EXPECT_EQ(+H.UncompressedSize, Expected[i]);
      // Each header is 20 bytes, and its offset to the next header skips exactly that header plus
      // its compressed data. The CRC covers the uncompressed bytes of the block.
      EXPECT_EQ(+H.OffsetToNextHeader, 20 + +H.CompressedSize);
      EXPECT_EQ(+H.Crc32, CalcCRC32(0, Bytes.data() + i * 102400, Expected[i]));
      Pos += H.OffsetToNextHeader;
    }
    // Walking every offset lands exactly on the stream's end, so the blocks lie back to back with
    // nothing after the last one.
    EXPECT_EQ(Pos, S.Size());
    EXPECT_GT(B.CompressionRate(), 0);

    // Appending 100 bytes recompresses the third block; a write inside the BLOB does nothing.
    const auto More = Data(100, 7);
    // Only the last block grows: 45200 + 100 = 45300. The block count stays 3.
    EXPECT_EQ(B.Write(More.data(), 100), 100);
    EXPECT_EQ(+B.BLOBDescriptor().NumBlocks, 3);
    EXPECT_EQ(+B.Headers().Items[2].UncompressedSize, 45300);
    B.SetPosition(10);
    // Writing at position 10, inside the stored data, returns 0 and leaves the size at 250100.
    EXPECT_EQ(B.Write(More.data(), 5), 0);
    EXPECT_EQ(B.Size(), 250100);
    auto Expected2 = Bytes;
    Expected2.insert(Expected2.end(), More.begin(), More.end());
    EXPECT_EQ(ReadBlob(B), Expected2);

    // Truncating inside a block rewrites it in place and cuts the stream behind it.
    B.SetSize(150000);
    // 150000 - 102400 = 47600 bytes remain in the second block, and the third block is dropped.
    EXPECT_EQ(+B.BLOBDescriptor().NumBlocks, 2);
    EXPECT_EQ(+B.Headers().Items[1].UncompressedSize, 47600);
    // The underlying stream now ends right after the second block's compressed data.
    EXPECT_EQ(S.Size(), B.Headers().Positions[1] + 20 + +B.Headers().Items[1].CompressedSize);
    EXPECT_EQ(ReadBlob(B), std::vector<Byte>(Bytes.begin(), Bytes.begin() + 150000));

    // Extending appends zeros.
    B.SetPosition(5);
    // Growing to 210000 leaves the position at 5. The 60000 new bytes read back as zeros.
    B.SetSize(210000);
    EXPECT_EQ(B.Position(), 5);
    auto Grown = ReadBlob(B);
    EXPECT_TRUE(std::equal(Bytes.begin(), Bytes.begin() + 150000, Grown.begin()));
    for (std::size_t i = 150000; i < 210000; ++i) ASSERT_EQ(Grown[i], 0) << i;

    // Truncating at a block boundary keeps the stream's length.
    const Int64 Length = S.Size();
    // 204800 is exactly two full blocks. The stream is not shortened, and its bytes behind the
    // second block stay in place though the descriptor no longer counts them.
    B.SetSize(204800);
    EXPECT_EQ(+B.BLOBDescriptor().NumBlocks, 2);
    EXPECT_EQ(S.Size(), Length);
    Stored = B.BLOBDescriptor();
  }
  // The descriptor kept from the inner scope is all that is needed to reopen the chain read-only.
  // Bytes 150000 to 204799 are the zeros written by the extension.
  TMdbCompressedBLOBStream Again(&S, Stored, false, false);
  const auto Back = ReadBlob(Again);
  ASSERT_EQ(Back.size(), 204800u);
  EXPECT_TRUE(std::equal(Bytes.begin(), Bytes.begin() + 150000, Back.begin()));
}

TEST_F(MdbBlobStreamTest, WritePastTheEndFillsZeros) {
  for (auto A : {acaZLIB, acaNone}) {
    TMdbMemoryStream S;
    TMdbCompressedBLOBStream B(&S, Descriptor(64, A), true, false);
    const auto Bytes = Data(100);
    B.Write(Bytes.data(), 100);
    // Seeking to 200 after 100 bytes leaves a 100-byte gap. The write fills the gap with zeros, so
    // the BLOB is 210 bytes, for zlib and for the plain format alike.
    B.SetPosition(200);
    B.Write(Bytes.data(), 10);
    const auto All = ReadBlob(B);
    ASSERT_EQ(All.size(), 210u);
    for (int i = 100; i < 200; ++i) ASSERT_EQ(All[i], 0);
    EXPECT_TRUE(std::equal(Bytes.begin(), Bytes.begin() + 10, All.begin() + 200));
  }
}

// Saved returns a copy of the whole underlying stream, so a test can damage the copy and leave the
// original chain intact.
struct Chain {
  TMdbMemoryStream Stream;
  TMdbBLOBDescriptor Descriptor;
  std::vector<Byte> Bytes;
  std::vector<Byte> Saved() {
    return std::vector<Byte>(static_cast<Byte*>(Stream.Buffer()), static_cast<Byte*>(Stream.Buffer()) + Stream.Size());
  }
};

// Uses mode 6 and seed 5. The descriptor is read right after the Write, while B is still open.
void MakeChain(Chain& C, std::size_t Size, std::int32_t BlockSize, TMdbCompressionAlgorithm A = acaZLIB) {
  C.Bytes = Data(Size, 5);
  TMdbCompressedBLOBStream B(&C.Stream, Descriptor(BlockSize, A, 6), true, false);
  B.Write(C.Bytes.data(), Int64(Size));
  C.Descriptor = B.BLOBDescriptor();
}

void Load(TMdbMemoryStream& S, const std::vector<Byte>& Bytes) {
  S.SetSize(0);
  S.Write(Bytes.data(), Int64(Bytes.size()));
}

TEST_F(MdbBlobStreamTest, DamagedBlockIsReportedOnlyThere) {
  for (auto A : {acaZLIB, acaBZIP}) {
    Chain C;
    MakeChain(C, 3000, 1000, A);
    TMdbCompressedBLOBStream Probe(&C.Stream, C.Descriptor, false, false);
    const Int64 Second = Probe.Headers().Positions[1];
    const std::int32_t Size = Probe.Headers().Items[1].CompressedSize;
    // Steps through about 16 evenly spaced offsets of the second block's compressed bytes, at
    // least 1 apart.
    for (std::int32_t k = 0; k < Size; k += std::max(1, Size / 16)) {
      auto Bytes = C.Saved();
      // Flips bit 0x40 in the payload, skipping the block's 20-byte header.
      Bytes[static_cast<std::size_t>(Second + 20 + k)] ^= 0x40;
      TMdbMemoryStream S;
      Load(S, Bytes);
      TMdbCompressedBLOBStream B(&S, C.Descriptor, false, false);
      std::vector<Byte> Out(1000);
      // Position 1500 lies in the second block (1000 to 1999), so this read must raise one of the
      // three block codes.
      B.SetPosition(1500);
      const int Code = NativeCodeOf([&] { B.Read(Out.data(), 10); });
      EXPECT_TRUE(Code == 10087 || Code == 10088 || Code == 10089) << Code;
      // The first and third blocks still read correctly, so the damage stays confined to its own
      // block.
      for (Int64 Pos : {Int64(0), Int64(2000)}) {
        B.SetPosition(Pos);
        ASSERT_EQ(B.Read(Out.data(), 1000), 1000);
        EXPECT_TRUE(std::equal(Out.begin(), Out.end(), C.Bytes.begin() + Pos));
      }
    }
  }
}

TEST_F(MdbBlobStreamTest, CutChainAndRepair) {
  Chain C;
  MakeChain(C, 3000, 1000);
  TMdbCompressedBLOBStream Probe(&C.Stream, C.Descriptor, false, false);
  const Int64 Third = Probe.Headers().Positions[2];
  auto Bytes = C.Saved();
  // The stream ends 10 bytes into the third header, which is shorter than a full header.
  Bytes.resize(static_cast<std::size_t>(Third + 10));  // ends inside the third header
  TMdbMemoryStream S;
  Load(S, Bytes);
  EXPECT_EQ(NativeCodeOf([&] { TMdbCompressedBLOBStream B(&S, C.Descriptor, false, false); }), 10082);
  // With repair on, opening keeps the two whole blocks, 2000 bytes, instead of raising 10082.
  TMdbCompressedBLOBStream Repaired(&S, C.Descriptor, false, true);
  EXPECT_EQ(+Repaired.BLOBDescriptor().NumBlocks, 2);
  EXPECT_EQ(Repaired.Size(), 2000);
  EXPECT_EQ(ReadBlob(Repaired), std::vector<Byte>(C.Bytes.begin(), C.Bytes.begin() + 2000));
}

TEST_F(MdbBlobStreamTest, HostileChainsRaiseTheOpeningCode) {
  Chain C;
  MakeChain(C, 3000, 1000);
  const auto Bytes = C.Saved();
  // Every shorter prefix of the chain is refused when opened. The size check after it shows the
  // failed open did not change the stream's length.
  for (std::size_t Cut = 0; Cut < Bytes.size(); ++Cut) {
    TMdbMemoryStream S;
    Load(S, std::vector<Byte>(Bytes.begin(), Bytes.begin() + Cut));
    EXPECT_EQ(NativeCodeOf([&] { TMdbCompressedBLOBStream B(&S, C.Descriptor, false, false); }), 10082) << Cut;
    EXPECT_EQ(S.Size(), Int64(Cut));
  }
  struct Case {
    const char* What;
    void (*Change)(TMdbBLOBDescriptor&);
  };
  // Each case changes one descriptor field so that it no longer fits the saved chain.
  const Case Cases[] = {{"negative count", [](TMdbBLOBDescriptor& D) { D.NumBlocks = -1; }},
                        {"huge count", [](TMdbBLOBDescriptor& D) { D.NumBlocks = Int64(1) << 40; }},
                        {"sizes disagree", [](TMdbBLOBDescriptor& D) { D.UncompressedSize += 1; }},
                        {"block size", [](TMdbBLOBDescriptor& D) { D.BlockSize = 0; }},
                        {"smaller blocks", [](TMdbBLOBDescriptor& D) { D.BlockSize = 999; }}};
  for (const auto& K : Cases) {
    TMdbBLOBDescriptor D = C.Descriptor;
    K.Change(D);
    EXPECT_EQ(NativeCodeOf([&] { TMdbCompressedBLOBStream B(&C.Stream, D, false, false); }), 10082) << K.What;
  }
  // Random flips: a clean open and read, or one of the chain's codes; never a crash.
  std::mt19937 Rng(17);
  // Flips one random bit in the stream per round, with a fixed seed, and turns repair on in every
  // second round.
  for (int Round = 0; Round < 400; ++Round) {
    auto Bad = Bytes;
    Bad[Rng() % Bad.size()] ^= Byte(1u << (Rng() % 8));
    TMdbMemoryStream S;
    Load(S, Bad);
    const int Code = NativeCodeOf([&] {
      TMdbCompressedBLOBStream B(&S, C.Descriptor, false, Round % 2 == 0);
      std::vector<Byte> Out(static_cast<std::size_t>(B.Size()));
      B.Read(Out.data(), Int64(Out.size()));
    });
    // Besides -1 for a run that raised nothing, the open and the read may only fail with the
    // chain's own codes.
    EXPECT_TRUE(Code == -1 || Code == 10082 || Code == 10083 || (Code >= 10086 && Code <= 10089)) << Code;
  }
}

// A block count read from a stream may be any Int64: the bytes its headers would need are reported
// as INT64_MAX when they pass it, by the stream and by the chain check alike.
TEST_F(MdbBlobStreamTest, ACountNearTheTopOfInt64IsRefusedWithoutOverflow) {
  Chain C;
  MakeChain(C, 3000, 1000);
  const auto Bytes = C.Saved();
  constexpr Int64 kMax = std::numeric_limits<Int64>::max();
  const Int64 Header = static_cast<Int64>(kMdbBlockHeaderSize);
  struct Case {
    Int64 Count;
    const char* ShouldBe;
  };
  // kMax / Header + 1 and 2^62 headers need more than INT64_MAX bytes, so the message must show
  // INT64_MAX. 1000 headers fit and show their exact byte count.
  const Case Cases[] = {{kMax, "9223372036854775807"},
                        {kMax / Header + 1, "9223372036854775807"},
                        {Int64(1) << 62, "9223372036854775807"},
                        {Int64(1000), nullptr}};
  for (const Case& K : Cases) {
    SCOPED_TRACE(K.Count);
    TMdbBLOBDescriptor D = C.Descriptor;
    D.NumBlocks = K.Count;
    // Reader 0 opens a stream, and reader 1 runs the static chain check on the raw bytes. Both
    // must refuse the count the same way.
    for (int Reader = 0; Reader < 2; ++Reader) {
      std::string Message;
      const int Code = NativeCodeOf([&] {
        // Catches the exception only to keep its message, then rethrows it so NativeCodeOf still
        // sees the code.
        try {
          if (Reader == 0) TMdbCompressedBLOBStream B(&C.Stream, D, false, false);
          else TMdbCompressedBLOBStream::CheckChain(Bytes.data(), Int64(Bytes.size()), D);
        } catch (const EMdbException& E) {
          Message = StringToUTF8(E.Message());
          throw;
        }
      });
      EXPECT_EQ(Code, 10082) << Reader;
      const std::string Expected = K.ShouldBe != nullptr ? K.ShouldBe : std::to_string(K.Count * Header);
      EXPECT_NE(Message.find("Should be at least = " + Expected), std::string::npos) << Reader << ": " << Message;
    }
  }
}

TEST_F(MdbBlobStreamTest, PlainFormat) {
  TMdbMemoryStream S;
  S.Write("head", 4);
  const auto Bytes = Data(500);
  // acaNone with mode 0 gives the plain format, starting at offset 4 after "head".
  TMdbBLOBDescriptor D = Descriptor(0, acaNone, 0, 4);
  {
    TMdbCompressedBLOBStream B(&S, D, true, false);
    B.Write(Bytes.data(), 500);
    D = B.BLOBDescriptor();
    EXPECT_EQ(+D.UncompressedSize, 500);
    EXPECT_EQ(B.CompressionRate(), 0);
  }
  S.Write("tail", 4);  // bytes behind the BLOB are not its own
  TMdbCompressedBLOBStream B(&S, D, false, false);
  std::vector<Byte> Out(600);
  // The BLOB's own size limits the read to 500 bytes, so the "tail" bytes written after it are
  // never returned.
  EXPECT_EQ(B.Read(Out.data(), 600), 500);
  EXPECT_TRUE(std::equal(Bytes.begin(), Bytes.end(), Out.begin()));
  // 10000 bytes cannot fit in what the stream holds after offset 4, so opening fails with 10081.
  D.UncompressedSize = 10000;
  EXPECT_EQ(NativeCodeOf([&] { TMdbCompressedBLOBStream Bad(&S, D, false, false); }), 10081);
  // A negative start is refused with a code of its own, 10103.
  D.StartPosition = -3;
  EXPECT_EQ(NativeCodeOf([&] { TMdbCompressedBLOBStream Bad(&S, D, false, false); }), 10103);
}

// A stream that refuses writes beyond a byte budget.
class TLimitedStream : public TMdbMemoryStream {
 public:
  Int64 Budget = 0;
  Int64 Write(const void* Buffer, Int64 Count) override {
    // A negative budget counts as 0, and a write with nothing left to spend returns 0 without
    // touching the buffer.
    const Int64 N = std::min(Count, std::max<Int64>(Budget, 0));
    Budget -= N;
    return N > 0 ? TMdbMemoryStream::Write(Buffer, N) : 0;
  }
};

TEST_F(MdbBlobStreamTest, FailedWriteKeepsWhatWasWritten) {
  TLimitedStream S;
  S.Budget = 1 << 30;
  TMdbCompressedBLOBStream B(&S, Descriptor(1000, acaZLIB, 1), true, false);
  const auto Bytes = Data(5000);
  B.Write(Bytes.data(), 2000);
  // 30 bytes hold a block's 20-byte header but not its compressed data.
  S.Budget = 30;  // the next block's header fits, its data does not
  EXPECT_EQ(NativeCodeOf([&] { B.Write(Bytes.data() + 2000, 3000); }), 10101);
  EXPECT_EQ(B.Size(), 2000);
  // The descriptor still describes the two blocks written in full, so the chain reopens and reads
  // back the first 2000 bytes.
  EXPECT_EQ(+B.BLOBDescriptor().NumBlocks, 2);
  EXPECT_EQ(+B.BLOBDescriptor().UncompressedSize, 2000);
  S.Budget = 1 << 30;
  TMdbCompressedBLOBStream Again(&S, B.BLOBDescriptor(), false, false);
  EXPECT_EQ(ReadBlob(Again), std::vector<Byte>(Bytes.begin(), Bytes.begin() + 2000));
}

// Positions at the edge of Int64: a seek past it raises instead of wrapping to the start of the BLOB,
// and a chain whose start no stream can reach is refused with a message that shows that start.
TEST_F(MdbBlobStreamTest, PositionArithmeticIsChecked) {
  constexpr Int64 kMax = std::numeric_limits<Int64>::max();
  Chain C;
  MakeChain(C, 3000, 1000);
  TMdbCompressedBLOBStream B(&C.Stream, C.Descriptor, false, false);
  B.SetPosition(5);
  // From the end (3000) or from the current position (5), an offset of kMax would pass INT64_MAX.
  // Both seeks raise, and the position stays at 5.
  EXPECT_THROW(B.Seek(kMax, TSeekOrigin::soEnd), EStreamError);
  EXPECT_THROW(B.Seek(kMax, TSeekOrigin::soCurrent), EStreamError);
  EXPECT_EQ(B.Position(), 5);
  // Setting the position to kMax is allowed, and a read there returns no bytes.
  B.SetPosition(kMax);
  Byte b;
  EXPECT_EQ(B.Read(&b, 1), 0);

  TMdbBLOBDescriptor D = C.Descriptor;
  // A chain starting at kMax cannot be reached in any stream. The 10082 message must show that
  // start.
  D.StartPosition = kMax;
  try {
    TMdbCompressedBLOBStream Far(&C.Stream, D, false, false);
    ADD_FAILURE() << "opened";
  } catch (const EMdbException& E) {
    EXPECT_EQ(E.NativeError, 10082);
    EXPECT_NE(E.Message().find(u"9223372036854775807"), String::npos);
  }
  // The plain format too: past the end of the stream, and seeks of its inner stream.
  TMdbMemoryStream S;
  S.Write("0123456789", 10);
  TMdbBLOBDescriptor P = Descriptor(0, acaNone, 0, 2);
  P.UncompressedSize = 8;
  TMdbCompressedBLOBStream Plain(&S, P, false, false);
  // Start 2 plus kMax would pass INT64_MAX in the inner stream's position, so the seek raises.
  EXPECT_THROW(Plain.Seek(kMax, TSeekOrigin::soBeginning), EStreamError);
  P.StartPosition = kMax;
  EXPECT_EQ(NativeCodeOf([&] { TMdbCompressedBLOBStream Far(&S, P, false, false); }), 10081);
}

// Repair of a BLOB whose start lies past the end of its stream keeps what is there: nothing.
TEST_F(MdbBlobStreamTest, RepairPastTheEndKeepsNothing) {
  for (auto A : {acaNone, acaZLIB}) {
    TMdbMemoryStream S;
    S.Write("0123456789", 10);
    // Offset 50 lies past the 10-byte stream. The plain format gets mode 0 and no blocks, and zlib
    // gets mode 1 and one block.
    TMdbBLOBDescriptor D = Descriptor(1000, A, A == acaNone ? 0 : 1, 50);
    D.NumBlocks = A == acaNone ? 0 : 1;
    D.UncompressedSize = 8;
    // Opening with repair shrinks the BLOB to nothing, and the descriptor's size becomes 0 too.
    TMdbCompressedBLOBStream B(&S, D, false, true);
    EXPECT_EQ(B.Size(), 0) << int(A);
    EXPECT_EQ(+B.BLOBDescriptor().UncompressedSize, 0) << int(A);
    Byte b;
    EXPECT_EQ(B.Read(&b, 1), 0);
  }
}

}  // namespace
