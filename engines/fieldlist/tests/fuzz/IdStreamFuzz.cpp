// libFuzzer harness of the field-list "TD"/"TR" reader: loads the input into a dataset that holds rows,
// and checks that a refused load left them exactly as they were and an accepted one saves again. The
// same bytes loaded from a stream not in memory (a file's path: a few bytes a read, the size claimed
// sometimes longer than the bytes held, as of a file cut while it is read) must end the same way.
#include <cstdlib>
#include <optional>

#include "engines/fieldlist/IdDataSet.h"
#include "platform/classes/testing/PiecewiseStream.h"
#include "platform/db/testing/StreamHarness.h"

namespace {

// Fields N (integer) and S (text of 8) that came from a stream, so that "TR" rows can land too.
const TBytes& HeldStream() {
  static const TBytes bytes = [] {
    TIdMemDataSet source(nullptr);
    source.VirtualFieldDefs().Add(u"N", ftInteger);
    source.VirtualFieldDefs().Add(u"S", ftString, 8);
    source.CreateDataSet();
    source.Append();
    source.FieldByName(u"N")->SetAsInteger(42);
    source.FieldByName(u"S")->SetAsString(u"kept");
    source.Post();
    TBytesStream s;
    source.SaveToStream(&s);
    return s.Bytes();
  }();
  return bytes;
}

std::unique_ptr<TIdMemDataSet> HeldDataSet() {
  auto ds = std::make_unique<TIdMemDataSet>(nullptr);
  TBytesStream s(HeldStream());
  ds->LoadFromStream(&s);
  return ds;
}

TBytes Saved(TIdMemDataSet& ds) {
  TBytesStream s;
  ds.SaveToStream(&s);
  return s.Bytes();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzing::StartStreamHarness();
  return 0;
}

namespace {

// What a load did: the error it raised, or the dataset it left saved again.
struct TOutcome {
  std::optional<String> Error;
  TBytes Rows;
  bool operator==(const TOutcome&) const = default;
};

TOutcome LoadInto(TIdMemDataSet& Ds, TStream& Input) {
  const TBytes before = Saved(Ds);
  try {
    Ds.LoadFromStream(&Input);
  } catch (const Exception& e) {
    // Refused: nothing held may be lost.
    if (!Ds.Active() || Saved(Ds) != before) std::abort();
    return {e.Message(), before};
  }
  if (!Ds.Active()) return {};
  // Accepted: every row reads (a stored value a field cannot show raises, cleanly) and the dataset
  // saves again.
  fuzzing::ReadEveryValue(Ds);
  return {std::nullopt, Saved(Ds)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  const TBytes bytes(Data, Data + Size);
  const auto inMemory = HeldDataSet();
  TBytesStream memory(bytes);
  const TOutcome expected = LoadInto(*inMemory, memory);

  const auto fromFile = HeldDataSet();
  const Int64 claimed = Size % 3 == 0 ? static_cast<Int64>(Size) + 64 : -1;
  classestesting::TPiecewiseStream file(bytes, 1 + static_cast<Int64>(Size % 7), claimed);
  if (!(LoadInto(*fromFile, file) == expected)) std::abort();
  return 0;
}
