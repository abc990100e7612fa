// libFuzzer harness of the virtual table's stream reader (versions 0 to 3): loads the input into a table
// that holds rows, and checks that a refused load left them exactly as they were and an accepted one
// reads and saves again. Each input is loaded three times: from a memory stream (read in place), from a
// stream that is not one (read in pieces, as a file is), and from a memory stream once more the way a
// large stream is loaded over rows (they are emptied first and their memory builds the new ones).
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "VtFuzzSupport.h"
#include "engines/virttable/VirtTable.h"
#include "platform/classes/testing/PiecewiseStream.h"
#include "platform/db/testing/StreamHarness.h"

namespace {

// A table of every kind of value the format carries, one row with values and one all null.
std::unique_ptr<TVirtTable> HeldTable() {
  auto t = std::make_unique<TVirtTable>(nullptr);
  t->FieldDefs().Add(u"N", ftInteger);
  t->FieldDefs().Add(u"S", ftString, 8);
  t->FieldDefs().Add(u"W", ftWideString, 8);
  t->FieldDefs().Add(u"D", ftDateTime);
  t->FieldDefs().Add(u"M", ftWideMemo);
  t->FieldDefs().Add(u"V", ftVariant);
  t->Open();
  t->Append();
  t->FieldByName(u"N")->SetAsInteger(42);
  t->FieldByName(u"S")->SetAsString(u"kept");
  t->FieldByName(u"W")->SetAsString(u"wide");
  t->FieldByName(u"D")->SetAsDateTime(45000.25);
  t->FieldByName(u"M")->SetAsString(u"memo");
  t->FieldByName(u"V")->SetAsInteger(7);
  t->Post();
  t->Append();
  t->Post();
  return t;
}

void Check(TStream& Input) {
  const auto t = HeldTable();
  const TBytes before = Saved(*t);
  try {
    t->LoadFromStream(&Input);
  } catch (const Exception&) {
    // Refused: nothing held may be lost.
    if (!t->Active() || t->RecordCount() != 2 || Saved(*t) != before) std::abort();
    return;
  }
  if (t->Active()) {
    // Accepted: every value reads (one a field cannot show raises, cleanly) and the table saves again.
    fuzzing::ReadEveryValue(*t);
    (void)Saved(*t);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzing::StartStreamHarness();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  TBytesStream memory(TBytes(Data, Data + Size));
  Check(memory);
  classestesting::TPiecewiseStream plain(TBytes(Data, Data + Size));
  Check(plain);
  // Over rows, a load of a large stream empties them before it builds the new ones (in place); a small
  // input takes that way only when asked to.
  TVirtTable::LoadPlacement = TVirtTable::TLoadPlacement::InPlace;
  TBytesStream inPlace(TBytes(Data, Data + Size));
  Check(inPlace);
  TVirtTable::LoadPlacement = TVirtTable::TLoadPlacement::Auto;
  return 0;
}
