// libFuzzer harness of the table stream reader ("ACS5", every body and BLOB compression): the input is
// loaded through a cursor over table T of a database that holds T and U. A refused load must leave
// every table as it was; an accepted one must read, save, and load again to the same bytes.
#include <cstdlib>

#include "engines/mdb/storage/tests/fuzz/MdbFuzzDatabase.h"
#include "platform/rtl/Exceptions.h"

namespace {

void LoadTable(const String& CursorTable, const std::vector<Byte>& In, String& Loaded) {
  TMdbMemoryStream S;
  if (!In.empty()) S.Write(In.data(), static_cast<Int64>(In.size()));
  S.SetPosition(0);
  auto C = mdbfuzz::HeldDatabase()->Cursor(CursorTable);
  C->LoadTableFromStream(&S);
  Loaded = C->FTableName;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  mdbfuzz::TFuzzDatabase* const Db = mdbfuzz::HeldDatabase();
  Db->Reset();
  const std::vector<Byte> Before = Db->SaveDatabase(acaNone);
  const std::vector<Byte> In(Data, Data + Size);
  String Loaded;
  try {
    LoadTable(u"T", In, Loaded);
  } catch (const Exception&) {
    // Refused: nothing held may be lost or changed.
    if (Db->SaveDatabase(acaNone) != Before) std::abort();
    return 0;
  }
  // Accepted: every value reads or raises cleanly, and the table saves, loads and saves the same.
  Db->ReadAll(Loaded);
  const std::vector<Byte> First = Db->SaveTable(Loaded);
  String Again;
  LoadTable(Loaded, First, Again);
  if (Again != Loaded || Db->SaveTable(Loaded) != First) std::abort();
  return 0;
}
