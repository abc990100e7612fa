// libFuzzer harness of component streaming's binary reader: reads the input as a component (made by
// the reader, and into a root that exists), and converts it to the text form, which must convert back
// to a binary that gives the same text again.
#include <cstdlib>
#include <string_view>

#include "platform/classes/ObjectText.h"
#include "platform/classes/tests/fuzz/FuzzClasses.h"
#include "platform/sys/CodePage.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sys::SetSystemCodePage(936);
  fuzzclasses::Register();
  return 0;
}

namespace {

// A UTF-16 text with a surrogate that has no partner has no UTF-8 form: the writer gives the
// replacement character for it, so such a text comes back changed once, and then stays.
bool HasSurrogateCode(const std::vector<Byte>& Text) {
  const std::string_view t(reinterpret_cast<const char*>(Text.data()), Text.size());
  for (std::size_t i = t.find('#'); i != std::string_view::npos; i = t.find('#', i + 1)) {
    unsigned code = 0;
    std::size_t j = i + 1;
    for (; j < t.size() && j < i + 7 && t[j] >= '0' && t[j] <= '9'; ++j) code = code * 10 + (t[j] - '0');
    if (j > i + 1 && code >= 0xD800 && code <= 0xDFFF) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  const std::vector<Byte> bytes(Data, Data + Size);
  {
    TBytesStream input(bytes);
    try {
      std::unique_ptr<TComponent> read(input.ReadComponent(nullptr));
    } catch (const Exception&) {
      if (input.Position() != 0) std::abort();  // a failed read leaves the stream where it was
    }
  }
  {
    fuzzclasses::TThing root(nullptr);
    TBytesStream input(bytes);
    try {
      input.ReadComponent(&root);
    } catch (const Exception&) {
      if (root.HasState(csLoading) || root.HasState(csReading)) std::abort();
    }
  }
  TBytesStream input(bytes);
  TBytesStream text;
  try {
    ObjectBinaryToText(&input, &text);
  } catch (const Exception&) {
    if (text.Size() != 0 || input.Position() != 0) std::abort();
    return 0;
  }
  // What converted to text converts back, and that binary gives the same text.
  const auto round = [](TBytesStream& From) {
    From.SetPosition(0);
    TBytesStream binary;
    ObjectTextToBinary(&From, &binary);
    binary.SetPosition(0);
    auto again = std::make_unique<TBytesStream>();
    ObjectBinaryToText(&binary, again.get());
    return again;
  };
  auto again = round(text);
  if (again->Bytes() == text.Bytes()) return 0;
  if (!HasSurrogateCode(text.Bytes())) std::abort();
  if (round(*again)->Bytes() != again->Bytes()) std::abort();
  return 0;
}
