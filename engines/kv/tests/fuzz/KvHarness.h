// What the Kv harnesses (tests/fuzz/Kv*Fuzz.cpp) share: their start-up.
#pragma once

#include "engines/kv/MemTableKv.h"
#include "platform/db/testing/StreamHarness.h"

namespace fuzzing {

// The stream harnesses' start-up, then the Kv stream classes registered.
inline void StartKvHarness() {
  StartStreamHarness();
  InitializeMemTableDataKv();
}

}  // namespace fuzzing
