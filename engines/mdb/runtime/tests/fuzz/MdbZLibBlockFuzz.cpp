// libFuzzer harness of the ZLib block decoder behind the engine's compression entry (see MdbBlockFuzz.h).
#include "engines/mdb/runtime/tests/fuzz/MdbBlockFuzz.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  MdbRuntimeStartup();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  mdbfuzz::CheckBlock(acaZLIB, Data, Size);
  return 0;
}
