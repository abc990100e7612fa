// libFuzzer harness of the Kv text load (LoadFromFile's text path): reads the input as LoadTextForm
// does, the values straight from the text, and whenever that takes it, converts the whole text and
// reads its binary form as the general path does. Both must take it, to the same structure and values:
// the direct reading may only skip the binary form, never decide differently.
#include <cstdio>
#include <cstdlib>

#include "engines/kv/MemTableKv.h"
#include "engines/kv/tests/fuzz/KvHarness.h"
#include "platform/classes/ObjectText.h"
#include "platform/db/testing/StreamHarness.h"

namespace {

std::vector<Byte> Written(TMemTableDataKv& Data) {
  Data.SetStoreStructInStream(true);
  Data.SetStoreRecordsInStream(true);
  TBytesStream s;
  Data.WriteToStream(&s);
  return s.Bytes();
}

[[noreturn]] void Fail(const char* What) {
  std::fprintf(stderr, "text load: %s\n", What);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzing::StartKvHarness();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  static TMemTableKv table(nullptr);
  TBytesStream input(std::vector<Byte>(Data, Data + Size));
  const TStreamOriginalFormat format = DetectComponentStreamFormat(&input);
  if (format != TStreamOriginalFormat::sofText && format != TStreamOriginalFormat::sofUTF8Text) return 0;
  const Int64 start = input.Position();
  const std::unique_ptr<TMemTableDataKv> direct = table.LoadTextForm(&input);
  if (!direct) return 0;
  input.SetPosition(start);
  auto general = std::make_unique<TMemTableDataKv>(nullptr);
  try {
    TMemoryStream binary;
    ComponentTextToBinary(&input, &binary);
    binary.SetPosition(0);
    general->ReadFromStream(&binary);
  } catch (const Exception&) {
    Fail("read directly, refused by the conversion");
  }
  if (Written(*direct) != Written(*general)) Fail("read directly to other values than the conversion gives");
  return 0;
}
