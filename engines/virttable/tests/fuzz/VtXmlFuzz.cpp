// libFuzzer harness of the virtual table's rowset XML reader: the document is loaded into a table that
// holds rows of every column type a rowset declares, once taking the document's columns and once
// mapping its values onto the table's own, and each time from a memory stream and from a stream that
// hands out a few bytes per read (so that nodes, names and characters straddle the reader's refills).
// A refused load must leave the held rows exactly as they were; an accepted one gives the same table
// from both streams, every value reads and the table saves again. Inputs the loader does not take for
// XML are left to VtStreamFuzz.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <cstring>

#include "VtFuzzSupport.h"
#include "VtXmlColumns.h"
#include "engines/virttable/VirtTable.h"
#include "platform/classes/testing/PiecewiseStream.h"
#include "engines/virttable/VtStreamFormat.h"
#include "platform/db/testing/StreamHarness.h"

namespace {

// One row with values and one all null, in a column of each type.
std::unique_ptr<TVirtTable> HeldTable() {
  auto t = std::make_unique<TVirtTable>(nullptr);
  for (const vtfuzz::TXmlColumn& c : vtfuzz::kXmlColumns) t->FieldDefs().Add(c.Name, c.Type, c.Size);
  t->Open();
  t->Append();
  for (const vtfuzz::TXmlColumn& c : vtfuzz::kXmlColumns) {
    TField* f = t->FieldByName(c.Name);
    if (c.Type == ftBytes || c.Type == ftVarBytes || c.Type == ftBlob) f->SetAsBytes({1, 2});
    else if (c.Type == ftGuid) f->SetAsString(u"{01234567-89AB-CDEF-0123-456789ABCDEF}");
    else if (c.Type == ftDate || c.Type == ftTime || c.Type == ftDateTime) f->SetAsDateTime(45000.25);
    else if (c.Type == ftBoolean) f->SetAsBoolean(true);
    else f->SetAsString(u"7");
  }
  t->Post();
  t->Append();
  t->Post();
  return t;
}

// What a load left: the table's stream, or nothing when it was refused.
struct TOutcome {
  bool Accepted = false;
  TBytes Table;
  std::string Error = "accepted";
};

TOutcome Load(TStream& Input, bool LoadFields, bool DecodeHTMLEntities) {
  const auto t = HeldTable();
  const TBytes before = Saved(*t);
  try {
    t->LoadFromStream(&Input, LoadFields, DecodeHTMLEntities);
  } catch (const Exception& e) {
    // Refused: nothing held may be lost.
    if (!t->Active() || t->RecordCount() != 2 || Saved(*t) != before) std::abort();
    return {false, {}, "refused: " + StringToUTF8(e.Message())};
  }
  if (t->Active())
    fuzzing::ReadEveryValue(*t);
  return {true, Saved(*t)};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzing::StartStreamHarness();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  if (!vt::IsXmlStream(std::vector<Byte>(Data, Data + std::min<std::size_t>(Size, 8)))) return 0;
  // The read size varies with the input, from one byte a read up.
  const Int64 step = 1 + (Size > 0 ? Data[Size - 1] % 16 : 0);
  for (const bool loadFields : {true, false}) {
    TBytesStream memory(TBytes(Data, Data + Size));
    const TOutcome whole = Load(memory, loadFields, loadFields);
    classestesting::TPiecewiseStream trickle(TBytes(Data, Data + Size), step);
    const TOutcome pieces = Load(trickle, loadFields, loadFields);
    if (whole.Accepted != pieces.Accepted || whole.Table != pieces.Table) {
      std::fprintf(stderr, "loads differ (fields %d): whole: %s, %zu bytes; %lld bytes a read: %s, %zu bytes\n",
                   loadFields, whole.Error.c_str(), whole.Table.size(), static_cast<long long>(step),
                   pieces.Error.c_str(), pieces.Table.size());
      std::abort();
    }
  }
  return 0;
}
