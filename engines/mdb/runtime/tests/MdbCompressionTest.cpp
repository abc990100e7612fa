// The compression dispatch over zlib and bzip2: the truth table by algorithm, mode and size, damaged
// input, growth from a poor size estimate, and the algorithm names.
#include "engines/mdb/runtime/MdbCompression.h"

#include <zlib.h>

#include <cstring>
#include <limits>
#include <random>

#include "MdbCoderTestData.h"
#include "MdbTestSupport.h"

namespace {

std::vector<Byte> Text(std::size_t N) {
  return PhraseBytes(N, "the quick brown fox jumps over the lazy dog ", 7, 5, 44);
}

std::vector<Byte> Noise(std::size_t N) { return NoiseBytes(N, 3); }

struct Result {
  bool Ok;
  std::vector<Byte> Bytes;
};

Result Compress(TMdbCompressionAlgorithm A, Byte Mode, const std::vector<Byte>& In) {
  void* Out = nullptr;
  std::int32_t Size = 0;
  const bool Ok = CompressBuffer(A, Mode, In.data(), std::int32_t(In.size()), Out, Size);
  Result R{Ok, {}};
  if (Ok) R.Bytes.assign(static_cast<Byte*>(Out), static_cast<Byte*>(Out) + Size);
  else EXPECT_EQ(Out, nullptr);
  FreeRuntimeBuffer(Out);
  return R;
}

Result Decompress(TMdbCompressionAlgorithm A, const std::vector<Byte>& In, std::int32_t Expected) {
  void* Out = nullptr;
  std::int32_t Size = Expected;
  const bool Ok = DecompressBuffer(A, In.data(), std::int32_t(In.size()), Out, Size);
  Result R{Ok, {}};
  if (Ok) R.Bytes.assign(static_cast<Byte*>(Out), static_cast<Byte*>(Out) + Size);
  else EXPECT_EQ(Out, nullptr);
  FreeRuntimeBuffer(Out);
  return R;
}

TEST(MdbCompression, TruthTable) {
  struct Case {
    TMdbCompressionAlgorithm Algorithm;
    Byte Mode;
    bool Works;
  };
  const Case Cases[] = {{acaNone, 1, false}, {acaZLIB, 0, true},  {acaZLIB, 1, true},  {acaZLIB, 9, true},
                        {acaZLIB, 10, false}, {acaBZIP, 0, false}, {acaBZIP, 1, true},  {acaBZIP, 9, true},
                        {acaBZIP, 10, false}, {acaPPM, 0, false},  {acaPPM, 1, true},   {acaPPM, 6, true},  {acaPPM, 10, false}, {TMdbCompressionAlgorithm(4), 1, false}};
  for (std::size_t Size : {std::size_t(1), std::size_t(1000), std::size_t(60000)}) {
    for (const auto& Data : {Text(Size), Noise(Size)}) {
      for (const auto& C : Cases) {
        const Result R = Compress(C.Algorithm, C.Mode, Data);
        EXPECT_EQ(R.Ok, C.Works) << int(C.Algorithm) << "/" << int(C.Mode) << " size " << Size;
        if (!R.Ok) continue;
        const Result Back = Decompress(C.Algorithm, R.Bytes, std::int32_t(Data.size()));
        ASSERT_TRUE(Back.Ok);
        EXPECT_EQ(Back.Bytes, Data);
      }
    }
  }
  // Nothing to compress.
  void* Out = reinterpret_cast<void*>(0x10);
  std::int32_t Size = 5;
  EXPECT_FALSE(CompressBuffer(acaZLIB, 1, "x", 0, Out, Size));
  EXPECT_EQ(Out, reinterpret_cast<void*>(0x10));
  EXPECT_EQ(Size, 0);
}

TEST(MdbCompression, OutputIsOnePlainStream) {
  const auto Data = Text(5000);
  // Level 0 stores: slightly larger than the input, and zlib's own inflater reads it.
  const Result Stored = Compress(acaZLIB, 0, Data);
  ASSERT_TRUE(Stored.Ok);
  EXPECT_GT(Stored.Bytes.size(), Data.size());
  std::vector<Byte> Plain(Data.size());
  uLongf PlainSize = Plain.size();
  ASSERT_EQ(uncompress(Plain.data(), &PlainSize, Stored.Bytes.data(), Stored.Bytes.size()), Z_OK);
  EXPECT_EQ(Plain, Data);
  const Result Bz = Compress(acaBZIP, 9, Data);
  ASSERT_TRUE(Bz.Ok);
  EXPECT_EQ(std::string(Bz.Bytes.begin(), Bz.Bytes.begin() + 4), "BZh9");
}

TEST(MdbCompression, PoorEstimatesStillDecompressWhole) {
  const auto Data = Text(200000);
  for (auto A : {acaZLIB, acaBZIP}) {
    const Result C = Compress(A, 6, Data);
    ASSERT_TRUE(C.Ok);
    for (std::int32_t Expected : {1, 0, 100, 200000, 400000}) {
      const Result D = Decompress(A, C.Bytes, Expected);
      ASSERT_TRUE(D.Ok) << int(A) << " " << Expected;
      EXPECT_EQ(D.Bytes, Data);
    }
  }
}

TEST(MdbCompression, DamagedInputFails) {
  const auto Data = Text(20000);
  for (auto A : {acaZLIB, acaBZIP}) {
    const Result C = Compress(A, 5, Data);
    ASSERT_TRUE(C.Ok);
    for (std::size_t Cut : {std::size_t(1), std::size_t(10), C.Bytes.size() / 2, C.Bytes.size() - 1}) {
      const std::vector<Byte> Short(C.Bytes.begin(), C.Bytes.begin() + Cut);
      EXPECT_FALSE(Decompress(A, Short, 20000).Ok) << int(A) << " cut " << Cut;
    }
    std::mt19937 Rng(9);
    for (int Round = 0; Round < 50; ++Round) {
      std::vector<Byte> Bad = C.Bytes;
      Bad[Rng() % Bad.size()] ^= Byte(1u << (Rng() % 8));
      const Result D = Decompress(A, Bad, 20000);  // either a clean failure or some bytes
      if (D.Ok) {
        EXPECT_FALSE(D.Bytes.empty());
      }
    }
  }
  EXPECT_FALSE(Decompress(acaZLIB, {1, 2, 3}, 0).Ok);
  EXPECT_FALSE(Decompress(acaNone, {1, 2, 3}, 3).Ok);
}

TEST(MdbCompression, AlgorithmNames) {
  sys::SetSystemCodePage(936);
  EXPECT_EQ(CompressionAlgorithmFromName("zlib"), 1);
  EXPECT_EQ(CompressionAlgorithmFromName("ppmi"), 4);
  EXPECT_EQ(CompressionAlgorithmFromName("LZMA"), 0);
  EXPECT_EQ(CompressionAlgorithmName(3), "PPM");
  EXPECT_EQ(CompressionAlgorithmName(9), "");
  int Order = 0, Memory = 0;
  EXPECT_TRUE(PPMPreset(5, Order, Memory));
  EXPECT_EQ(Order, 7);
  EXPECT_EQ(Memory, 30);
  EXPECT_FALSE(PPMPreset(0, Order, Memory));
}

TEST(MdbCompression, WrapperErrorsNameTheLibrary) {
  try {
    ZLibCheck(-3);
    FAIL();
  } catch (const ECompressionError& E) {
    EXPECT_EQ(E.Message(), u"ZLib error -3: data error");
  }
  EXPECT_EQ(ZLibCheck(1), 1);
  try {
    BZip2CompressCheck(-2);
    FAIL();
  } catch (const EBZCompressionError& E) {
    EXPECT_EQ(E.Message(), u"error -2");
  }
  EXPECT_THROW(BZip2DecompressCheck(-4), EBZDecompressionError);
  EXPECT_THROW(BZip2InternalError(1001), EBZip2Error);
}

// A size claimed beside a few compressed bytes costs memory only as far as the bytes bear it out: a
// claim of 2^31 - 1 bytes took that much before the first byte was decoded, whether the input held
// 100 bytes or was damaged.
TEST(MdbCompression, ClaimedSizesAreNotAllocatedUpFront) {
  if (!TLargestAllocation::Available()) GTEST_SKIP() << "needs the sanitizers' allocation hooks";
  constexpr std::int32_t kClaim = std::numeric_limits<std::int32_t>::max();
  constexpr std::size_t kFew = 8 << 20;
  const auto Data = Text(100);
  for (auto A : {acaZLIB, acaBZIP, acaPPM}) {
    const Result C = Compress(A, 1, Data);
    ASSERT_TRUE(C.Ok) << int(A);
    {
      TLargestAllocation Largest;
      const Result D = Decompress(A, C.Bytes, kClaim);
      EXPECT_LT(Largest.Bytes(), kFew) << int(A);
      // The data comes out whole; its owner compares the length with its claim.
      ASSERT_TRUE(D.Ok) << int(A);
      EXPECT_EQ(D.Bytes, Data) << int(A);
    }
    for (std::size_t Keep : {std::size_t(4), C.Bytes.size() / 2}) {
      TLargestAllocation Largest;
      const Result D = Decompress(A, std::vector<Byte>(C.Bytes.begin(), C.Bytes.begin() + Keep), kClaim);
      EXPECT_LT(Largest.Bytes(), kFew) << int(A) << " " << Keep;
      EXPECT_FALSE(D.Ok) << int(A) << " " << Keep;
    }
  }
}

}  // namespace

// A zlib stream made piece by piece is the one CompressBuffer makes of the whole, whatever the pieces:
// empty, tiny, and larger than the writer's output block (incompressible noise), at several levels
// (level 0 only stores, and may cut its stored blocks elsewhere).
TEST(MdbCompression, PieceByPieceZLibStreamIsTheWholeOne) {
  std::vector<Byte> Data = Text(300000);
  const auto Tail = Noise(1500000);
  Data.insert(Data.end(), Tail.begin(), Tail.end());
  for (int Level : {0, 1, 6, 9}) {
    SCOPED_TRACE(Level);
    std::vector<Byte> Out;
    std::size_t Sinks = 0;
    TMdbZLibStreamWriter W(Level, [&](const void* P, std::int32_t n) {
      ++Sinks;
      Out.insert(Out.end(), static_cast<const Byte*>(P), static_cast<const Byte*>(P) + n);
    });
    std::size_t At = 0;
    for (std::size_t Piece : {std::size_t(0), std::size_t(1), std::size_t(7), std::size_t(65536), std::size_t(3)}) {
      W.Write(Data.data() + At, static_cast<Int64>(Piece));
      At += Piece;
    }
    W.Write(Data.data() + At, static_cast<Int64>(Data.size() - At));
    W.Finish();
    W.Finish();  // a second finish adds nothing
    EXPECT_EQ(W.TotalIn(), static_cast<Int64>(Data.size()));
    EXPECT_EQ(W.TotalOut(), static_cast<Int64>(Out.size()));
    EXPECT_GE(Sinks, 2u);
    const Result Whole = Compress(acaZLIB, static_cast<Byte>(Level), Data);
    ASSERT_TRUE(Whole.Ok);
    if (Level > 0) {
      EXPECT_EQ(Out, Whole.Bytes);
    }
    const Result Back = Decompress(acaZLIB, Out, static_cast<std::int32_t>(Data.size()));
    ASSERT_TRUE(Back.Ok);
    EXPECT_EQ(Back.Bytes, Data);
    EXPECT_THROW(W.Write(Data.data(), 1), ECompressionError);
  }
  EXPECT_THROW(TMdbZLibStreamWriter(12, [](const void*, std::int32_t) {}), ECompressionError);
}

// The stream read back piece by piece gives the bytes, from memory or from a source in pieces of any
// size; short, damaged or overlong data is refused rather than read as if it were whole.
TEST(MdbCompression, ZLibStreamReaderReadsInPiecesAndRefusesBadData) {
  const std::vector<Byte> Data = Text(300000);
  const Result Packed = Compress(acaZLIB, 1, Data);
  ASSERT_TRUE(Packed.Ok);
  const auto Size = static_cast<Int64>(Data.size());
  auto FromSource = [&](const std::vector<Byte>& In, std::int32_t Piece) {
    return TMdbZLibStreamReader(
        [&In, Piece, At = std::size_t(0)](void* P, std::int32_t n) mutable {
          const auto k = static_cast<std::int32_t>(std::min<std::size_t>({std::size_t(n), std::size_t(Piece), In.size() - At}));
          std::memcpy(P, In.data() + At, static_cast<std::size_t>(k));
          At += static_cast<std::size_t>(k);
          return k;
        },
        Size);
  };
  auto ReadAll = [&](TMdbZLibStreamReader& R, std::size_t Step) {
    std::vector<Byte> Out(Data.size() + 10);
    std::size_t At = 0;
    while (At < Out.size()) {
      const Int64 n = R.Read(Out.data() + At, static_cast<Int64>(std::min(Step, Out.size() - At)));
      if (n == 0) break;
      At += static_cast<std::size_t>(n);
    }
    Out.resize(At);
    return Out;
  };
  for (std::size_t Step : {std::size_t(1), std::size_t(97), std::size_t(65536), std::size_t(1) << 20}) {
    TMdbZLibStreamReader InMemory(Packed.Bytes.data(), static_cast<Int64>(Packed.Bytes.size()), Size);
    EXPECT_EQ(ReadAll(InMemory, Step), Data) << Step;
    EXPECT_TRUE(InMemory.Finished());
    EXPECT_EQ(InMemory.TotalOut(), Size);
    for (std::int32_t Piece : {1, 1000, 1 << 20}) {
      TMdbZLibStreamReader Pieces = FromSource(Packed.Bytes, Piece);
      EXPECT_EQ(ReadAll(Pieces, Step), Data) << Step << " " << Piece;
      EXPECT_TRUE(Pieces.Finished());
    }
  }
  const std::vector<Byte> Short(Packed.Bytes.begin(), Packed.Bytes.begin() + static_cast<std::ptrdiff_t>(Packed.Bytes.size() / 2));
  std::vector<Byte> Damaged = Packed.Bytes;  // garbled a little way in
  for (std::size_t i = 10; i < 40; ++i) Damaged[i] ^= 0x5A;
  // Asked for a byte more than there is: the reader must reach the stream's end (and its check) or fail.
  std::vector<Byte> Out(Data.size() + 1);
  for (const std::vector<Byte>* Bad : {&Short, static_cast<const std::vector<Byte>*>(&Damaged)}) {
    TMdbZLibStreamReader InMemory(Bad->data(), static_cast<Int64>(Bad->size()), Size);
    EXPECT_THROW(InMemory.Read(Out.data(), Size + 1), ECompressionError);
    TMdbZLibStreamReader Pieces = FromSource(*Bad, 4096);
    EXPECT_THROW(Pieces.Read(Out.data(), Size + 1), ECompressionError);
  }
  // More than the limit the caller set is refused as it comes.
  TMdbZLibStreamReader Overlong(Packed.Bytes.data(), static_cast<Int64>(Packed.Bytes.size()), Size - 1);
  EXPECT_THROW(Overlong.Read(Out.data(), Size), ECompressionError);
}
