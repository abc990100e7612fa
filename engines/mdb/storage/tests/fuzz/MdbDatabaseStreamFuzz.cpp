// libFuzzer harness of the database stream reader (the table count, the table streams, the stored
// functions): the input is loaded into a database that holds tables T and U. A refused load must leave
// every table as it was; an accepted one must read, save, and load again to the same bytes.
#include <cstdlib>

#include "engines/mdb/storage/tests/fuzz/MdbFuzzDatabase.h"
#include "platform/rtl/Exceptions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  mdbfuzz::TFuzzDatabase* const Db = mdbfuzz::HeldDatabase();
  Db->Reset();
  const std::vector<Byte> Before = Db->SaveDatabase(acaNone);
  try {
    Db->LoadDatabase(std::vector<Byte>(Data, Data + Size));
  } catch (const Exception&) {
    if (Db->SaveDatabase(acaNone) != Before) std::abort();
    return 0;
  }
  for (const String& Name : Db->Tables()) Db->ReadAll(Name);
  const std::vector<Byte> First = Db->SaveDatabase(acaNone);
  Db->LoadDatabase(First);
  if (Db->SaveDatabase(acaNone) != First) std::abort();
  return 0;
}
