// libFuzzer harness of the virtual table's stream reader (versions 0 to 3): loads the input into a table
// that holds rows, and checks that a refused load left them exactly as they were and an accepted one
// reads and saves again. Each input is loaded three times: from a memory stream (read in place), from a
// stream that is not one (read in pieces, as a file is), and from a memory stream once more the way a
// large stream is loaded over rows (they are emptied first and their memory builds the new ones).
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engines/virttable/VirtTable.h"
#include "platform/rtl/MemoryBudget.h"
#include "platform/sys/CodePage.h"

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

TBytes Saved(TVirtTable& t) {
  TBytesStream s;
  t.SaveToStream(&s);
  return s.Bytes();
}

// The input as a stream that is not a memory stream.
class TPlainStream : public TStream {
 public:
  TPlainStream(const std::uint8_t* Data, std::size_t Size) : FData(Data), FSize(static_cast<Int64>(Size)) {}
  Int64 Read(void* Buffer, Int64 Count) override {
    const Int64 n = std::max<Int64>(0, std::min(Count, FSize - FPos));
    if (n) std::memcpy(Buffer, FData + FPos, static_cast<std::size_t>(n));
    FPos += n;
    return n;
  }
  Int64 Write(const void*, Int64) override { return 0; }
  Int64 Seek(Int64 Offset, TSeekOrigin Origin) override {
    FPos = Origin == TSeekOrigin::soBeginning ? Offset : Origin == TSeekOrigin::soCurrent ? FPos + Offset : FSize + Offset;
    return FPos;
  }
  Int64 Size() override { return FSize; }

 private:
  const std::uint8_t* FData;
  Int64 FSize;
  Int64 FPos = 0;
};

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
    for (t->First(); !t->Eof(); t->Next())
      for (TField* f : t->Fields()) {
        try {
          (void)f->AsString();
        } catch (const Exception&) {
        }
      }
    (void)Saved(*t);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sys::SetSystemCodePage(936);
  SetLoadMemoryLimit(64 << 20);  // the fuzzer's memory limit is the machine's for this harness
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  TBytesStream memory(TBytes(Data, Data + Size));
  Check(memory);
  TPlainStream plain(Data, Size);
  Check(plain);
  // Over rows, a load of a large stream empties them before it builds the new ones (in place); a small
  // input takes that way only when asked to.
  TVirtTable::LoadPlacement = TVirtTable::TLoadPlacement::InPlace;
  TBytesStream inPlace(TBytes(Data, Data + Size));
  Check(inPlace);
  TVirtTable::LoadPlacement = TVirtTable::TLoadPlacement::Auto;
  return 0;
}
