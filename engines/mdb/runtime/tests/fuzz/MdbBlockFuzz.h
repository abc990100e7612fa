// The check the block decoder harnesses share. An input is the size its owner expects (Int32,
// little-endian) and the compressed bytes. A refused block gives no buffer; an accepted one holds no
// more than its bytes can give (MaxDecompressedSize) nor, for PPM, than expected, and its bytes
// compress again to a block that decompresses to them (PPM: where the coder's fixed room holds them).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engines/mdb/runtime/MdbCompression.h"
#include "engines/mdb/runtime/MdbRuntime.h"

namespace mdbfuzz {

inline void CheckBlock(TMdbCompressionAlgorithm Algorithm, const std::uint8_t* Data, std::size_t Size) {
  if (Size < 4) return;
  std::int32_t Expected;
  std::memcpy(&Expected, Data, 4);
  const std::vector<Byte> In(Data + 4, Data + Size);
  void* Out = nullptr;
  std::int32_t OutSize = Expected;
  const bool Ok = DecompressBuffer(Algorithm, In.data(), static_cast<std::int32_t>(In.size()), Out, OutSize);
  if (!Ok) {
    if (Out != nullptr) std::abort();
    return;
  }
  if (Out == nullptr || OutSize <= 0) std::abort();
  if (OutSize > MaxDecompressedSize(Algorithm, static_cast<Int64>(In.size()))) std::abort();
  if (Algorithm == acaPPM && OutSize > Expected) std::abort();
  const std::vector<Byte> Plain(static_cast<Byte*>(Out), static_cast<Byte*>(Out) + OutSize);
  FreeRuntimeBuffer(Out);

  void* Packed = nullptr;
  std::int32_t PackedSize = 0;
  if (!CompressBuffer(Algorithm, 1, Plain.data(), OutSize, Packed, PackedSize)) {
    // The PPM coder gives up on bytes it cannot fit in its fixed room (input + 5% + 50); the others never fail.
    if (Algorithm == acaPPM) return;
    std::abort();
  }
  void* Back = nullptr;
  std::int32_t BackSize = OutSize;
  const bool BackOk = DecompressBuffer(Algorithm, Packed, PackedSize, Back, BackSize);
  FreeRuntimeBuffer(Packed);
  if (!BackOk || BackSize != OutSize || std::memcmp(Back, Plain.data(), Plain.size()) != 0) std::abort();
  FreeRuntimeBuffer(Back);
}

}  // namespace mdbfuzz
