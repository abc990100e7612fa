// The "Data" property's binary form: the records' values written and read through the component
// writer's and reader's streams (layout: MemTableDataKv.h).
#include "engines/kv/DataReaderKv.h"
#include "engines/kv/DataWriterKv.h"

using namespace kvstream;

namespace {

// About the most bytes one value of the field takes in the binary form (texts of every character
// beyond ASCII, blobs a guess): enough for the common row, without reading the values.
std::size_t ValueBound(const TMTDataFieldKv* Field) {
  const auto size = static_cast<std::size_t>(std::max(Field->Size(), 0));
  switch (Field->DataType()) {
    case ftBoolean: return 1;
    case ftSmallint: case ftWord: case ftShortint: case ftByte: return 3;
    case ftInteger: case ftAutoInc: case ftLongWord: return 5;
    case ftLargeint: case ftCurrency: case ftDate: case ftTime: case ftDateTime: return 9;
    case ftFloat: case ftExtended: case ftSingle: return 11;
    case ftString: case ftFixedChar: return 5 + size * 3 / 2;
    case ftWideString: case ftFixedWideChar: return 5 + size * 3;
    default: return 64;
  }
}

}  // namespace

void TRecordsListKv::ReserveForData(TStream& Stream, const std::vector<const TMTDataFieldKv*>& Fields) const {
  // A memory stream gets room for the whole save before its first byte: an emptied stream is then
  // sized once (from pages given back earlier, or large fresh ones) instead of growing a page at a time.
  auto* memory = dynamic_cast<TMemoryStream*>(&Stream);
  if (!memory) return;
  std::size_t row = 2;
  for (const TMTDataFieldKv* f : Fields) row += ValueBound(f);
  const auto rows = static_cast<std::size_t>(Count());
  if (row > (std::size_t{1} << 40) / (rows + 1)) return;
  const Int64 want = memory->Position() + 2 + static_cast<Int64>(rows * row);
  if (want > memory->Capacity()) memory->SetCapacity(want);
}

void TRecordsListKv::WriteData(TWriter* Writer) const {
  const TMTDataStructKv* s = DataStruct();
  std::vector<const TMTDataFieldKv*> fields;
  std::vector<TSaveFieldKv> plan;
  for (int i = 0; s && i < s->Count(); ++i) {
    const TMTDataFieldKv* f = s->DataFields(i);
    fields.push_back(f);
    const bool binary = IsBinaryStoredType(f->DataType()), reference = f->DataType() == ftUnknown;
    plan.push_back({f, binary, reference, ValueStepOf(f->VarDataType(), binary, reference)});
  }
  // The writer's buffer goes out first; the values follow straight into the stream.
  Writer->FlushBuffer();
  ReserveForData(*Writer->Stream(), fields);
  TDataWriterKv out(*Writer->Stream(), *FTexts);
  out.Tag(vaList);
  // The records in order, leaf after leaf of the positions tree.
  const TMemoryRecordKv* first = FTree.First();
  for (const TTreeLeafKv* leaf = first ? first->FLeaf : nullptr; leaf; leaf = leaf->Next) {
    for (int k = 0; k < leaf->Count; ++k) {
      const TMemoryRecordKv* r = leaf->Recs[k];
      if (r->FUpdateStatus == usDeleted) continue;  // a pending cached delete is no row of the table
      if (static_cast<size_t>(r->FCount) > plan.size()) throw EWriteError(msg::SWriteError);
      out.Tag(vaList);
      const TKvCell* cells = r->Cells();
      for (int i = 0; i < r->FCount; ++i) out.Value(plan[static_cast<size_t>(i)], cells[i]);
      out.Tag(vaNull);
    }
  }
  out.Tag(vaNull);
  out.Flush();
}

void TRecordsListKv::ReadData(TReader* Reader) {
  Clear();
  // Read from the stream's bytes in place; the reader goes on after the last byte taken.
  Reader->FlushBuffer();
  const Int64 start = Reader->Position();
  std::vector<Byte> holder;
  const std::span<const Byte> bytes = WholeStreamBytes(*Reader->Stream(), start, holder);
  TDataReaderKv in(bytes, *this);
  TValueCursor& r = in.In();
  r.ListBegin();
  TRecordLoaderKv loader(*this);
  bool sized = false;
  try {
    while (!r.EndOfList()) {
      r.ListBegin();
      const std::size_t at = in.Position();
      loader.Read(in);
      if (!sized) {
        // The serial table is sized once, for as many records as the rest holds at the first one's size
        // and a quarter more: a stream of smaller records grows it further as they come.
        sized = true;
        const std::size_t first = in.Position() - at + 1;
        FBySerial.reserve(FBySerial.size() + r.Left() / first * 5 / 4 + 16);
      }
    }
    r.ListEnd();
  } catch (...) {
    loader.Finish();
    throw;
  }
  loader.Finish();
  Reader->SetPosition(start + static_cast<Int64>(in.Position()));
}

