// Typed record-buffer slots: a data field's value written through the framework's native form goes
// straight into its buffer slot in the form its record keeps (TBufCellKv), and from there into the
// record on Post, with no Variant and, once the buffer's text room is warm, no allocation. Reads of
// such values, and of values read through to a record, fill the native form from the cell directly.
// Only the kinds whose cell a Variant round trip would give unchanged take this way; every other kind,
// and every value set as a Variant, lives in the buffer's Variant slot as before.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "engines/kv/MemTableKv.h"
#include "engines/kv/ValueBufferKv.h"
#include "platform/db/FieldTypes.h"
#include "platform/sys/CodePage.h"

namespace {

using kvbuf::Get;
using kvbuf::Put;

// A buffer is sized for every slot when it is made: growing is the rare way, kept out of the write path.
[[gnu::noinline]] void GrowSlots(TMTRecBuf* RecBuf, size_t Count) {
  if (RecBuf->Values.size() < Count) RecBuf->Values.resize(Count);
  if (RecBuf->Cells.size() < Count) RecBuf->Cells.resize(Count);
}

// Values is never shorter than Cells (it grows with Cells, or alone for a Variant), so Cells tells.
inline void EnsureSlots(TMTRecBuf* RecBuf, size_t Count) {
  if (RecBuf->Cells.size() < Count) GrowSlots(RecBuf, Count);
}

}  // namespace

TVarType TCustomMemTableKv::StoredKindOf(size_t Slot) const {
  const TMTDataStructKv* s = FInternMemTableData->DataStruct();
  return static_cast<int>(Slot) < s->Count() ? s->DataFields(static_cast<int>(Slot))->VarDataType() : varEmpty;
}

Variant TCustomMemTableKv::BufCellValue(const TBufCellKv& Cell) {
  if (TKvCellAccess::IsText(Cell.Value.Type))
    return TKvCellAccess::TextVariant(
        Cell.Value.Type, {reinterpret_cast<const Byte*>(Cell.Bytes.data()), Cell.Bytes.size()});
  return TKvCellAccess::ScalarVariant(Cell.Value);
}

void TCustomMemTableKv::CopyRecordToBuf(TMTRecBuf* RecBuf) {
  RecBuf->UseMemRec = false;
  const TMemoryRecordKv* rec = RecBuf->MemRec;
  if (!rec) return;
  const size_t n = std::min(FDataFields.size(), static_cast<size_t>(rec->ValueCount()));
  EnsureSlots(RecBuf, n);
  const TBlobTable& texts = rec->RecordsList()->Texts();
  const TKvCell* cells = rec->Cells();
  for (size_t i = 0; i < n; ++i) {
    const TKvCell& c = cells[i];
    TBufCellKv& b = RecBuf->Cells[i];
    if (c.Type == TKvCell::kBoxed) {
      RecBuf->Values[i] = *c.Boxed;
      b.Value.Type = TBufCellKv::kInValues;
      continue;
    }
    b.Value = c;
    b.Value.Text = 0;
    if (TKvCellAccess::IsText(c.Type)) {
      const std::span<const Byte> bytes = texts.Bytes(c.Text);
      b.Bytes.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
  }
}

bool TCustomMemTableKv::WriteTyped(TMTRecBuf* RecBuf, TField* Field, TConstValueBuffer Buffer) {
  const size_t slot = SlotOf(Field);
  if (slot >= FDataFields.size()) return false;
  TKvCell v;
  const void* text = nullptr;
  size_t length = 0;
  switch (Field->DataType()) {
    case ftString: case ftFixedChar: case ftGuid: {
      const char* p = reinterpret_cast<const char*>(Buffer.data());
      length = strnlen(p, std::min(Buffer.size(), static_cast<size_t>(Field->Size())));
      text = p;
      v.Type = varString;
      break;
    }
    case ftWideString: case ftFixedWideChar: {
      const size_t cap = std::min(Buffer.size() / 2, static_cast<size_t>(Field->Size()));
      size_t n = 0;
      const Byte* p = Buffer.data();
      // Four units at a time while none of them is the terminating zero.
      for (std::uint64_t w; n + 4 <= cap; n += 4) {
        std::memcpy(&w, p + n * 2, 8);
        if ((w - 0x0001000100010001ull) & ~w & 0x8000800080008000ull) break;
      }
      for (std::uint16_t unit; n < cap; ++n) {
        std::memcpy(&unit, p + n * 2, 2);
        if (unit == 0) break;
      }
      text = Buffer.data();
      length = n * 2;
      v.Type = varOleStr;
      break;
    }
    case ftSmallint: v.Type = varSmallint; v.Int = Get<std::int16_t>(Buffer); break;
    case ftInteger: case ftAutoInc: v.Type = varInteger; v.Int = Get<std::int32_t>(Buffer); break;
    case ftWord: v.Type = varInteger; v.Int = Get<std::uint16_t>(Buffer); break;
    case ftLargeint: v.Type = varInt64; v.Int = Get<std::int64_t>(Buffer); break;
    case ftBoolean: v.Type = varBoolean; v.Bool = Get<std::uint16_t>(Buffer) != 0; break;
    case ftFloat: v.Type = varDouble; v.Dbl = Get<double>(Buffer); break;
    case ftDate: v.Type = varDate; v.Dbl = NativeDateToDateTime(Get<std::int32_t>(Buffer)); break;
    case ftTime: v.Type = varDate; v.Dbl = NativeTimeToDateTime(Get<std::int32_t>(Buffer)); break;
    case ftDateTime: v.Type = varDate; v.Dbl = NativeDateTimeToDateTime(Get<double>(Buffer)); break;
    default: return false;
  }
  // The record would keep another kind: the Variant way casts it on Post.
  const TVarType kind = StoredKindOf(slot);
  if (kind != v.Type && kind != varVariant) return false;
  DetachBuf(RecBuf);
  EnsureSlots(RecBuf, slot + 1);
  TBufCellKv& c = RecBuf->Cells[slot];
  c.Value = v;
  if (text) c.Bytes.assign(static_cast<const char*>(text), length);
  return true;
}

bool TCustomMemTableKv::StoreFieldBytes(TField* Field, TVarType Type, const Byte* Bytes, std::size_t Length) {
  TMTRecBuf* rb = GetActiveMTRecBuf(true);
  if (!rb) return true;
  const size_t slot = SlotOf(Field);
  if (slot >= FDataFields.size()) return false;
  const TVarType kind = StoredKindOf(slot);
  if (kind != Type && kind != varVariant) return false;
  DetachBuf(rb);
  EnsureSlots(rb, slot + 1);
  TBufCellKv& c = rb->Cells[slot];
  c.Value = TKvCell{};
  c.Value.Type = Type;
  c.Bytes.assign(reinterpret_cast<const char*>(Bytes), Length);
  return true;
}

bool TCustomMemTableKv::ReadTyped(const TMTRecBuf* RecBuf, TField* Field, TValueBuffer Buffer, bool& HasValue) const {
  const size_t slot = SlotOf(Field);
  if (slot >= FDataFields.size()) return false;
  const TKvCell* cell;
  std::span<const Byte> bytes;
  if (RecBuf->UseMemRec && RecBuf->MemRec) {
    const TMemoryRecordKv* rec = RecBuf->MemRec;
    if (static_cast<int>(slot) >= rec->ValueCount()) return false;
    cell = &rec->Cells()[slot];
    if (TKvCellAccess::IsText(cell->Type)) bytes = rec->RecordsList()->Texts().Bytes(cell->Text);
  } else if (RecBuf->Typed(slot)) {
    const TBufCellKv& b = RecBuf->Cells[slot];
    cell = &b.Value;
    bytes = {reinterpret_cast<const Byte*>(b.Bytes.data()), b.Bytes.size()};
  } else {
    return false;
  }
  const TVarType t = cell->Type;
  if (t == varNull || t == varEmpty) {
    HasValue = false;
    return true;
  }
  HasValue = true;
  switch (Field->DataType()) {
    case ftString: case ftFixedChar: case ftGuid: {
      if (t != varString) return false;
      if (Buffer.empty()) return true;
      const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      // A text written through the field already fits it (every read of a row does this): the code page
      // is asked only for a longer one, which is cut at a whole character.
      const size_t size = static_cast<size_t>(Field->Size());
      const size_t fit = text.size() <= size ? text.size() : sys::CutLength(text, size);
      const size_t n = std::min(fit, Buffer.size() - 1);
      if (n) std::memcpy(Buffer.data(), text.data(), n);
      Buffer[n] = 0;
      return true;
    }
    case ftWideString: case ftFixedWideChar: {
      if (t != varOleStr && t != varUString) return false;
      if (Buffer.empty()) return true;
      const size_t cap = Buffer.size() / 2;
      const size_t n = std::min({bytes.size() / 2, static_cast<size_t>(Field->Size()), cap ? cap - 1 : 0});
      if (n) std::memcpy(Buffer.data(), bytes.data(), n * 2);
      if (cap > n) {
        Buffer[n * 2] = 0;
        Buffer[n * 2 + 1] = 0;
      }
      return true;
    }
    case ftSmallint:
      if (t != varSmallint) return false;
      if (!Buffer.empty()) Put(Buffer, static_cast<std::int16_t>(cell->Int));
      return true;
    case ftInteger: case ftAutoInc:
      if (t != varInteger) return false;
      if (!Buffer.empty()) Put(Buffer, static_cast<std::int32_t>(cell->Int));
      return true;
    case ftLargeint:
      if (t != varInt64) return false;
      if (!Buffer.empty()) Put(Buffer, static_cast<std::int64_t>(cell->Int));
      return true;
    case ftBoolean:
      if (t != varBoolean) return false;
      if (!Buffer.empty()) Put(Buffer, static_cast<std::uint16_t>(cell->Bool ? 1 : 0));
      return true;
    case ftFloat:
      if (t != varDouble) return false;
      if (!Buffer.empty()) Put(Buffer, cell->Dbl);
      return true;
    case ftDate: case ftTime: case ftDateTime:
      if (t != varDate) return false;
      if (Buffer.empty()) return true;
      if (Field->DataType() == ftDate) Put(Buffer, DateTimeToNativeDate(cell->Dbl));
      else if (Field->DataType() == ftTime) Put(Buffer, DateTimeToNativeTime(cell->Dbl));
      else Put(Buffer, DateTimeToNativeDateTime(cell->Dbl));
      return true;
    default: return false;
  }
}
