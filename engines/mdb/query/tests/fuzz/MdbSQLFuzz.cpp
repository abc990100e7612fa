// libFuzzer harness of the SQL processor: each input is a script (query texts separated by blank
// lines) run against a fresh fixture database, through the query component as a client would. Every
// text must succeed or raise an exception derived from Exception; the engine is shut down after each
// input, so whatever a script made is freed and a leak shows at once. A table that a failed or
// rolled-back text left unable to take a row stops the run.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "engines/mdb/query/tests/fuzz/MdbSQLFuzzScript.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  mdbsqlfuzz::TFuzzDatabase Db;
  for (const mdbsqlfuzz::TOutcome& Out : Db.RunScript(std::string_view(reinterpret_cast<const char*>(Data), Size)))
    if (!Out.Broken.empty()) {
      std::fprintf(stderr, "a table left broken: %s\n", Out.Broken.c_str());
      std::abort();
    }
  return 0;
}
