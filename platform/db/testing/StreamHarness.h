// What the stream harnesses of the dataset engines (tests/fuzz/<X>Fuzz.cpp) share: their start-up and
// the read of everything a load accepted. Header only.
#pragma once

#include "platform/db/DataSet.h"
#include "platform/rtl/MemoryBudget.h"
#include "platform/sys/CodePage.h"

namespace fuzzing {

// The code page the seeds are written under, and a load budget of 64 MiB: the fuzzer's own memory
// limit is the machine's for these harnesses.
inline void StartStreamHarness() {
  sys::SetSystemCodePage(936);
  SetLoadMemoryLimit(64 << 20);
}

// Reads every value of every row, first to last. A stored value a field cannot show raises, cleanly:
// that is no finding.
inline void ReadEveryValue(TDataSet& DS) {
  for (DS.First(); !DS.Eof(); DS.Next())
    for (TField* f : DS.Fields()) {
      try {
        (void)f->AsString();
      } catch (const Exception&) {
      }
    }
}

}  // namespace fuzzing
