// libFuzzer harness of the compressed BLOB stream's block chains. An input is a descriptor (algorithm,
// flags, block size, block count, size) and the stored bytes. The check of a chain held in memory and
// an open of the same bytes agree; a refused open changes no byte of the stream; an opened chain (in
// repair mode too) reads whole or raises the chain's codes, and what it read written to a new chain of
// the same kind reads back the same.
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "engines/mdb/runtime/MdbBlobStream.h"
#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/runtime/MdbRuntime.h"

namespace {

constexpr std::size_t kDescriptorBytes = 18;

bool ChainCode(int Code) { return Code == 10081 || Code == 10082 || Code == 10083 || (Code >= 10086 && Code <= 10090); }

std::vector<Byte> Contents(TMdbMemoryStream& S) {
  const auto* P = static_cast<const Byte*>(S.Buffer());
  return P ? std::vector<Byte>(P, P + S.Size()) : std::vector<Byte>();
}

// Reads the whole BLOB in pieces of Piece bytes; false when a block raised one of the chain's codes.
bool ReadWhole(TMdbCompressedBLOBStream& B, Int64 Piece, std::vector<Byte>& Out) {
  if (B.Size() < 0) std::abort();
  Out.assign(static_cast<std::size_t>(B.Size()), 0);
  B.SetPosition(0);
  Int64 Done = 0;
  try {
    while (Done < B.Size()) {
      const Int64 Got = B.Read(Out.data() + Done, std::min(Piece, B.Size() - Done));
      if (Got <= 0) std::abort();
      Done += Got;
    }
  } catch (const EMdbException& E) {
    if (!ChainCode(E.NativeError)) std::abort();
    return false;
  }
  Byte Extra;
  if (B.Read(&Extra, 1) != 0) std::abort();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  MdbRuntimeStartup();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  if (Size < kDescriptorBytes) return 0;
  TMdbBLOBDescriptor D;
  D.CompressionAlgorithm = Data[0] % 4;
  D.CompressionMode = D.CompressionAlgorithm == acaNone ? 0 : 1;
  const bool Repair = (Data[1] & 1) != 0;
  std::int32_t NumBlocks;
  std::memcpy(&D.BlockSize, Data + 2, 4);
  std::memcpy(&NumBlocks, Data + 6, 4);
  std::memcpy(&D.UncompressedSize, Data + 10, 8);
  D.NumBlocks = NumBlocks;
  const std::vector<Byte> Stored(Data + kDescriptorBytes, Data + Size);

  TMdbMemoryStream S;
  if (!Stored.empty()) S.Write(Stored.data(), static_cast<Int64>(Stored.size()));
  int Checked = -1;
  try {
    TMdbCompressedBLOBStream::CheckChain(Stored.data(), static_cast<Int64>(Stored.size()), D);
  } catch (const EMdbException& E) {
    Checked = E.NativeError;
  }
  int Opened = -1;
  try {
    TMdbCompressedBLOBStream B(&S, D, false, false);
  } catch (const EMdbException& E) {
    Opened = E.NativeError;
  }
  if ((Checked == -1) != (Opened == -1)) std::abort();
  if (Opened != -1 && (!ChainCode(Opened) && Opened != 10103)) std::abort();
  if (Contents(S) != Stored) std::abort();
  if (Opened != -1 && !Repair) return 0;

  std::vector<Byte> Plain;
  bool Whole = false;
  TMdbBLOBDescriptor Kind = D;
  try {
    TMdbCompressedBLOBStream B(&S, D, false, Repair);
    std::vector<Byte> Again;
    Whole = ReadWhole(B, std::numeric_limits<Int64>::max() / 2, Plain);
    if (Whole && (!ReadWhole(B, 7, Again) || Again != Plain)) std::abort();
    Kind = B.BLOBDescriptor();
  } catch (const EMdbException& E) {
    if (!Repair || !ChainCode(E.NativeError)) std::abort();
    return 0;
  }
  if (Contents(S) != Stored) std::abort();
  if (!Whole || Plain.size() > (std::size_t(1) << 20) || Kind.BlockSize <= 0 || Kind.BlockSize > (1 << 20)) return 0;

  // What was read, written as a new chain of the same kind, reads back the same.
  TMdbMemoryStream Fresh;
  TMdbBLOBDescriptor New = Kind;
  New.StartPosition = 0;
  {
    TMdbCompressedBLOBStream W(&Fresh, New, true, false);
    if (!Plain.empty() && W.Write(Plain.data(), static_cast<Int64>(Plain.size())) != static_cast<Int64>(Plain.size()))
      std::abort();
    New = W.BLOBDescriptor();
  }
  const std::vector<Byte> Written = Contents(Fresh);
  TMdbCompressedBLOBStream::CheckChain(Written.data(), static_cast<Int64>(Written.size()), New);
  TMdbCompressedBLOBStream R(&Fresh, New, false, false);
  std::vector<Byte> Back;
  if (!ReadWhole(R, 4096, Back) || Back != Plain) std::abort();
  return 0;
}
