// Writes what the engine's compression writes into the folder given, as the runtime harnesses' seed
// corpora: <folder>/zlib, <folder>/bzip2 and <folder>/ppm hold blocks (the expected size, then the
// compressed bytes) of a few texts; <folder>/chain holds BLOB chains of every algorithm (the
// descriptor the chain harness reads, then the chain) in blocks of several sizes.
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engines/mdb/runtime/MdbBlobStream.h"
#include "engines/mdb/runtime/MdbCompression.h"
#include "engines/mdb/runtime/MdbRuntime.h"
#include "platform/sys/testing/SeedFiles.h"

namespace {

// Appends Value's bytes in host byte order, the same order in which the harnesses read their
// fields back with memcpy.
template <class T>
void Put(std::vector<Byte>& Out, const T& Value) {
  const auto* P = reinterpret_cast<const Byte*>(&Value);
  Out.insert(Out.end(), P, P + sizeof(T));
}

std::vector<Byte> Text(std::size_t N, unsigned Seed) {
  std::vector<Byte> v(N);
  const char* Words = "alpha beta gamma delta epsilon zeta eta theta ";
  // Of every 37 positions, 30 take a letter of Words at (i * Seed) % 47 (index 46 is the string's
  // terminating zero) and 7 take a spread byte; e.g. i = 30, Seed = 3 gives (3930 + 3) % 256 = 93.
  for (std::size_t i = 0; i < N; ++i) v[i] = Byte(i % 37 < 30 ? Words[(i * Seed) % 47] : (i * 131 + Seed) % 256);
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  const auto Argument = seeds::FolderArgument(argc, argv);
  if (!Argument) return 2;
  const std::filesystem::path& Folder = *Argument;
  MdbRuntimeStartup();
  const struct {
    const char* Name;
    TMdbCompressionAlgorithm Alg;
  } Algorithms[] = {{"zlib", acaZLIB}, {"bzip2", acaBZIP}, {"ppm", acaPPM}};
  for (const auto& A : Algorithms) {
    for (std::size_t N : {1, 60, 700, 3000}) {
      // The seed varies with the size: N = 700 gives 700 % 11 + 3 = 10.
      const auto Plain = Text(N, static_cast<unsigned>(N % 11 + 3));
      void* Out = nullptr;
      std::int32_t Size = 0;
      // A size the coder refuses to compress (PPM can) gets no seed file.
      if (!CompressBuffer(A.Alg, 1, Plain.data(), static_cast<std::int32_t>(N), Out, Size)) continue;
      std::vector<Byte> Block;
      // The expected size comes first, as CheckBlock reads its first four bytes.
      Put(Block, static_cast<std::int32_t>(N));
      Block.insert(Block.end(), static_cast<Byte*>(Out), static_cast<Byte*>(Out) + Size);
      FreeRuntimeBuffer(Out);
      seeds::WriteSeed(Folder / A.Name, std::to_string(N) + ".blk", Block);
    }
  }
  for (TMdbCompressionAlgorithm Alg : {acaNone, acaZLIB, acaBZIP, acaPPM}) {
    for (std::int32_t BlockSize : {64, 500}) {
      for (std::size_t N : {0, 100, 1300}) {
        TMdbMemoryStream S;
        TMdbBLOBDescriptor D;
        D.BlockSize = BlockSize;
        D.CompressionAlgorithm = Alg;
        D.CompressionMode = Alg == acaNone ? 0 : 1;
        {
          TMdbCompressedBLOBStream B(&S, D, true, false);
          const auto Plain = Text(N, 5);
          if (N) B.Write(Plain.data(), static_cast<Int64>(N));
          // Read while the stream is still open in this scope, after the write.
          D = B.BLOBDescriptor();
        }
        std::vector<Byte> Input;
        // 18 bytes in all, in the chain harness's layout: algorithm, flags (bit 0 is repair),
        // block size, block count, then the uncompressed size.
        Input.push_back(Alg);
        // Only the largest chain seeds the repair mode.
        Input.push_back(N == 1300 ? 1 : 0);  // repair
        Put(Input, std::int32_t(D.BlockSize));
        Put(Input, static_cast<std::int32_t>(D.NumBlocks));
        Put(Input, Int64(D.UncompressedSize));
        const auto* P = static_cast<const Byte*>(S.Buffer());
        // A chain of nothing may leave no buffer, so only the descriptor is written then.
        if (P) Input.insert(Input.end(), P, P + S.Size());
        seeds::WriteSeed(Folder / "chain", std::to_string(int(Alg)) + "-" + std::to_string(BlockSize) + "-" + std::to_string(N) + ".chn",
              Input);
      }
    }
  }
  MdbRuntimeShutdown();
  return 0;
}
