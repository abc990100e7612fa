// libFuzzer harness of the SQL processor: each input is a script (query texts separated by blank
// lines) run against a fresh fixture database, through the query component as a client would. Every
// text must succeed or raise an exception derived from Exception; the engine is shut down after each
// input, so whatever a script made is freed and a leak shows at once.
#include <cstdint>
#include <string_view>

#include "engines/mdb/query/tests/fuzz/MdbSQLFuzzScript.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  mdbsqlfuzz::TFuzzDatabase Db;
  Db.RunScript(std::string_view(reinterpret_cast<const char*>(Data), Size));
  return 0;
}
