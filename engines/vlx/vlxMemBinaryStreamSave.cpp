// Saving the vlx binary stream (layout: vlxMemBinaryStreamFormat.h): definitions through the component
// writer, the records written in place into the output.
#include <algorithm>
#include <bit>
#include <cmath>

#include "engines/vlx/vlxMemBinaryStreamFormat.h"
#include "engines/vlx/vlxMemBinaryStreamValues.h"
#include "platform/classes/ValueCodec.h"
#include "platform/rtl/Bcd.h"
#include "platform/rtl/Currency.h"
#include "platform/rtl/Extended.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/SysUtils.h"
#include "platform/sys/CodePage.h"
#include "platform/sys/CodePageTables.h"
#include "platform/sys/Unaligned.h"
#include "platform/sys/UnitScan.h"

using sys::LoadUnaligned;
using vlxbinary::kKindNames;

namespace {

// NativeDateTimeToDateTime, inline for what a store holds (whole milliseconds within the calendar);
// anything else goes to it, and so raises as it does.
inline TDateTime NativeToDateTime(double MSecs) {
  if (MSecs >= kMSecsPerDay && MSecs < 3652060.0 * kMSecsPerDay) {
    const auto ms = static_cast<std::int64_t>(MSecs);
    if (static_cast<double>(ms) == MSecs) {
      const double d = static_cast<double>(ms / MSecsPerDay - DateDelta);
      const double t = static_cast<double>(ms % MSecsPerDay) / MSecsPerDay;
      return d < 0 ? d - t : d + t;
    }
  }
  return NativeDateTimeToDateTime(MSecs);
}

bool IsBinaryBlob(TFieldType T) {
  switch (T) {
    case ftBlob: case ftGraphic: case ftParadoxOle: case ftDBaseOle: case ftTypedBinary: case ftOraBlob:
    case ftBytes: case ftVarBytes:
      return true;
    default:
      return false;
  }
}

// Bytes as one character each: byte values survive the text round trip exactly.
String BytesAsText(const Byte* P, std::size_t N) {
  String s(N, u'\0');
  for (std::size_t i = 0; i < N; ++i) s[i] = P[i];
  return s;
}

}  // namespace

// ==== save ===============================================================================================

void TvlxCustomBinaryStreamFormat::PrepareSave(TvlxCustomMemTable* Table) {
  TvlxCustomStreamFormat::PrepareSave(Table);
  // A large buffer: a file gets few, large writes. The bytes do not depend on it.
  Writer = std::make_unique<TWriter>(FWorkStream, std::max(FBuffSize, 256 * 1024));
  Writer->WriteSignature();
  Writer->WriteInteger(kFormatVersion);
}

void TvlxCustomBinaryStreamFormat::WriteDefinitions(TvlxCustomMemTable* Table) {
  TWriter& w = *Writer;
  w.WriteListBegin();
  if (sfDef & sfSaveDef)
    for (std::size_t i = 0; i < SaveFields.size(); ++i) {
      if (SaveFields[i] < 0) continue;
      TField* f = Table->Fields()[static_cast<int>(i)];
      w.WriteString(f->FieldName());
      w.WriteString(TypeName(f->DataType()));
      w.WriteInteger(f->Size());
      w.WriteString(f->DisplayLabel());
      w.WriteString(u"");  // edit mask: the platform's fields keep none
      w.WriteInteger(f->DisplayWidth());
      w.WriteBoolean(f->Required());
      w.WriteBoolean(f->ReadOnly());
      w.WriteString((sfFieldKind & sfSaveFieldKind) ? kKindNames[f->FieldKind()] : kKindNames[0]);
      w.WriteString(f->DefaultExpression());
    }
  w.WriteListEnd();
  w.WriteListBegin();
  if (sfIndexDef & sfSaveIndexDef)
    for (int i = 0; i < Table->IndexDefs().Count(); ++i) {
      TIndexDef* d = Table->IndexDefs()[i];
      w.WriteString(d->Name());
      w.WriteString(d->Fields());
      w.WriteString(d->Name());
      w.WriteBoolean((d->Options() & ixDescending) != 0);
      w.WriteBoolean((d->Options() & ixCaseInsensitive) != 0);
      w.WriteBoolean((d->Options() & ixNonMaintained) != 0);
      w.WriteBoolean((d->Options() & ixUnique) != 0);
    }
  w.WriteListEnd();
}

// ---- the record area's output -------------------------------------------------------------------------
// Records are encoded straight into a plain memory stream's memory, else into the format's own buffer,
// which goes to the stream in large pieces: the bytes are the component writer's (TWriter) for each
// value, without a call per value.

void TvlxCustomBinaryStreamFormat::OpenOut(std::size_t Estimate) {
  // What the writer holds goes first: the records follow it in the stream.
  Writer->FlushBuffer();
  FOut.emplace(*FWorkStream);
  // Made room for once: a save into an emptied stream of the same size gets its pages back from the
  // page reserve instead of faulting them in while growing.
  FOut->Reserve(std::max<std::size_t>(Estimate, 1));
}

void TvlxCustomBinaryStreamFormat::CloseOut() {
  FOut->Flush();
  FOut.reset();
}

namespace {

// TWriter::WriteString's bytes at O (room for 5 + 3 units; at most kMaxTextUnits units).
[[gnu::always_inline]] inline Byte* Text16At(Byte* o, std::u16string_view Text) {
  return PutTextAt(o, reinterpret_cast<const Byte*>(Text.data()), Text.size());
}

}  // namespace

[[gnu::always_inline]] inline void TvlxCustomBinaryStreamFormat::PutInteger(Int64 Value) {
  FOut->Commit(PutIntegerAt(FOut->Room(9), Value));
}

void TvlxCustomBinaryStreamFormat::PutExtended(const Byte* Ten) {
  FOut->Commit(PutExtendedAt(FOut->Room(kFloatBytes), Ten));
}

[[gnu::always_inline]] inline void TvlxCustomBinaryStreamFormat::PutFloat(double Value) {
  FOut->Commit(PutFloatAt(FOut->Room(kFloatBytes), Value));
}

// Text of the system code page that is not all ASCII at O (room for 5 + 3N bytes, N at most
// kMaxTextUnits): converted straight into the output as UTF-16, which is what TWriter writes when the
// UTF-8 form would take twice the units or more (Chinese text does); else it is encoded from there.
Byte* TvlxCustomBinaryStreamFormat::AnsiTextAt(Byte* o, const Byte* P, std::size_t N) {
  std::size_t u8 = 0;
  std::size_t units = sys::AnsiToUtf16Into(FPage, P, N, o + 5, u8);
  if (units != sys::kNotQuick) {
    if (u8 >= 2 * units) {
      o[0] = vaWString;
      StoreI32(o + 1, static_cast<std::int32_t>(units));
      return o + 5 + 2 * units;
    }
    char16_t* buf = QuickBuffer(units);
    std::memcpy(buf, o + 5, 2 * units);
    return Text16At(o, std::u16string_view(buf, units));
  }
  char16_t* buf = QuickBuffer(N);
  units = sys::AnsiToUtf16Quick(P, N, buf);
  if (units != sys::kNotQuick) return Text16At(o, std::u16string_view(buf, units));
  sys::AnsiToUtf16ByTables(std::string_view(reinterpret_cast<const char*>(P), N), FScratch16);
  if (FScratch16.size() <= N) return Text16At(o, FScratch16);
  // More units than bytes: room of its own.
  FOut->Commit(o);
  WriteText16(FScratch16);
  return FOut->Here();
}

void TvlxCustomBinaryStreamFormat::WriteText8(const Byte* P, std::size_t N) {
  bool ascii = true;
  for (std::size_t i = 0; i < N && ascii; ++i) ascii = P[i] < 0x80;
  if (ascii && N != 0) {
    // The format's length is a signed 32-bit count: a longer text cannot be written.
    if (N > static_cast<std::size_t>(INT32_MAX)) throw EWriteError(String(msg::SWriteError));
    FOut->Commit(PutAsciiTextAt(FOut->Room(N + 5), P, N));
    return;
  }
  if (N <= kMaxTextUnits) {
    FOut->Commit(AnsiTextAt(FOut->Room(5 + 3 * N), P, N));
    return;
  }
  char16_t* buf = QuickBuffer(N);
  const std::size_t units = sys::AnsiToUtf16Quick(P, N, buf);
  if (units != sys::kNotQuick) {
    WriteText16(std::u16string_view(buf, units));
    return;
  }
  sys::AnsiToUtf16ByTables(std::string_view(reinterpret_cast<const char*>(P), N), FScratch16);
  WriteText16(FScratch16);
}

void TvlxCustomBinaryStreamFormat::WriteText16(std::u16string_view Text) {
  if (Text.size() > kMaxTextUnits) throw EWriteError(String(msg::SWriteError));
  FOut->Commit(Text16At(FOut->Room(5 + 3 * Text.size()), Text));
}

void TvlxCustomBinaryStreamFormat::WriteValue(TvlxCustomMemTable* Table, const TSaveSlot& S, const TvlxRecord* R) {
  TvlxCommon& c = *Table->Common();
  TField* Field = S.Field;
  const TFieldType type = S.Type;
  const Byte* p;
  std::size_t len;
  Byte calc[64];
  std::vector<Byte> calcBig;
  if (S.Calculated) {
    // Calculated and lookup values come in their native form from the calculated area.
    calcBig.resize(static_cast<std::size_t>(std::max(Field->DataSize(), 1)));
    Byte* dst = calcBig.size() <= sizeof calc ? calc : calcBig.data();
    if (!TDataSet::ReadCalculatedField(R->Data() + c.StartCalculated(), Field, TValueBuffer(dst, calcBig.size()))) {
      PutTag(vaTrue);
      return;
    }
    p = dst;
    len = calcBig.size();
  } else {
    const Byte* slot = R->Data() + S.Offset;
    if (slot[0] == 0) {
      PutTag(vaTrue);
      return;
    }
    if (S.VarLength) {
      const std::uint32_t h = c.ResolveBlock(R, S.Offset);
      if (h == 0) {
        PutTag(vaTrue);
        return;
      }
      p = c.Blocks().Bytes(h);
      len = c.Blocks().Length(h);
    } else {
      p = slot + 1;
      len = S.Bytes;
    }
  }
  PutTag(vaFalse);
  switch (type) {
    case ftSmallint: PutInteger(LoadUnaligned<std::int16_t>(p)); break;
    case ftWord: PutInteger(LoadUnaligned<std::uint16_t>(p)); break;
    case ftInteger: case ftAutoInc: PutInteger(LoadUnaligned<std::int32_t>(p)); break;
    case ftBoolean: PutTag(LoadUnaligned<std::uint16_t>(p) != 0 ? vaTrue : vaFalse); break;
    case ftFloat: PutFloat(LoadUnaligned<double>(p)); break;
    case ftDate: PutFloat(NativeDateToDateTime(LoadUnaligned<std::int32_t>(p))); break;
    case ftTime: PutFloat(NativeTimeToDateTime(LoadUnaligned<std::int32_t>(p))); break;
    case ftDateTime: PutFloat(NativeToDateTime(LoadUnaligned<double>(p))); break;
    case ftLargeint: PutExtended(Int64ToExtended(LoadUnaligned<std::int64_t>(p)).data()); break;
    case ftCurrency: {
      Currency cur{};
      if (!Currency::TryFromDouble(LoadUnaligned<double>(p), cur)) PutFloat(LoadUnaligned<double>(p));
      else PutExtended(CurrencyToExtended(cur).data());
      break;
    }
    case ftBCD: case ftFMTBcd: {
      TBcd b;
      std::memcpy(&b, p, sizeof b);
      Currency cur{};
      if (BCDToCurr(b, cur)) {
        PutExtended(CurrencyToExtended(cur).data());
      } else {
        double d = 0;
        TryStrToFloat(BcdToStr(b), d);
        PutFloat(d);
      }
      break;
    }
    case ftWideString: case ftFixedWideChar: case ftWideMemo: {
      std::size_t units = len / 2;
      if (type != ftWideMemo) {
        std::size_t n = 0;
        while (n < units && (p[2 * n] != 0 || p[2 * n + 1] != 0)) ++n;
        units = n;
      }
      // A block's bytes are aligned for UTF-16 units; a fixed slot's may not be, and are copied.
      if (reinterpret_cast<std::uintptr_t>(p) % alignof(char16_t) == 0) {
        WriteText16(std::u16string_view(reinterpret_cast<const char16_t*>(p), units));
      } else {
        char16_t* buf = QuickBuffer(units);
        if (units) std::memcpy(buf, p, 2 * units);
        WriteText16(std::u16string_view(buf, units));
      }
      break;
    }
    case ftString: case ftFixedChar: case ftGuid: case ftOraInterval: {
      std::size_t n = 0;
      while (n < len && p[n] != 0) ++n;
      WriteText8(p, n);
      break;
    }
    case ftMemo: case ftFmtMemo: case ftOraClob: WriteText8(p, len); break;
    case ftVarBytes: {
      const std::size_t n = std::min<std::size_t>(LoadUnaligned<std::uint16_t>(p), len >= 2 ? len - 2 : 0);
      WriteText16(BytesAsText(p + 2, n));
      break;
    }
    case ftShortint: WriteText16(IntToStr(static_cast<std::int8_t>(p[0]))); break;
    case ftByte: WriteText16(IntToStr(p[0])); break;
    case ftLongWord: WriteText16(IntToStr(LoadUnaligned<std::uint32_t>(p))); break;
    case ftSingle: WriteText16(FloatToStr(LoadUnaligned<float>(p))); break;
    case ftExtended: WriteText16(FloatToStr(ExtendedToDouble(p))); break;
    case ftTimeStamp: case ftOraTimeStamp: {
      TSQLTimeStamp ts;
      std::memcpy(&ts, p, sizeof ts);
      TDateTime dt = 0;
      TrySQLTimeStampToDateTime(ts, dt);
      WriteText16(FloatToStr(dt));
      break;
    }
    default:
      if (IsBinaryBlob(type)) WriteText16(BytesAsText(p, len));
      else WriteText8(p, len);
      break;
  }
}

std::size_t TvlxCustomBinaryStreamFormat::MaxSavedBytes(const TSaveSlot& S) {
  // Null flag, tag and length included; a var-length value's block is counted apart.
  if (S.Calculated) return 40 + 2 * static_cast<std::size_t>(std::max(S.Field->DataSize(), 0));
  if (S.VarLength) return 6;
  switch (S.Type) {
    case ftSmallint: case ftWord: case ftInteger: case ftAutoInc: return 10;
    case ftBoolean: return 2;
    case ftFloat: case ftDate: case ftTime: case ftDateTime: case ftLargeint: case ftCurrency: case ftBCD:
    case ftFMTBcd:
      return 12;
    case ftWideString: case ftFixedWideChar: return 6 + S.Bytes;
    case ftShortint: case ftByte: case ftLongWord: case ftSingle: case ftExtended: case ftTimeStamp:
    case ftOraTimeStamp:
      return 70;
    default: return 6 + 2 * S.Bytes;
  }
}

void TvlxCustomBinaryStreamFormat::WriteVersion(TvlxCustomMemTable* Table, const TvlxRecord* R, bool First) {
  // Without the field hook (the usual case) the value loop does not ask for it at every value.
  if (First && Table->OnSaveField) WriteVersionValues<true>(Table, R);
  else WriteVersionValues<false>(Table, R);
}

template <bool Hook>
void TvlxCustomBinaryStreamFormat::WriteVersionValues(TvlxCustomMemTable* Table, const TvlxRecord* R) {
  // The output's place and end are kept in locals for the whole version: each value makes room for what
  // it can take at most and is written without going back to the format's members, which a store
  // through a byte pointer would make the compiler load again after every value. A step that goes
  // through the members (more room, the general writer) takes both back.
  TByteWriter& out = *FOut;
  Byte* o = out.Room(9);
  o = PutIntegerAt(o, R->UpdateStatus);
  Byte* end = out.Limit();
  auto room = [&](std::size_t N) {
    if (static_cast<std::size_t>(end - o) < N) [[unlikely]] {
      o = out.Room(o, N);
      end = out.Limit();
    }
  };
  auto general = [&](const TSaveSlot& S) {
    out.Commit(o);
    WriteValue(Table, S, R);
    o = out.Here();
    end = out.Limit();
  };
  const TvlxBlockTable& blocks = Table->Common()->Blocks();
  const Byte* const data = R->Data();
  for (const TSaveSlot& S : FSavePlan) {
    if constexpr (Hook) Table->OnSaveField(*Table, S.Position, S.Field);
    const Byte* slot = data + S.Offset;
    // One switch a value: each step tests its null flag and leaves the switch for a null value. The
    // same bytes WriteValue gives, without its general steps.
    switch (S.Step) {
      case TSaveSlot::sGeneric:
        general(S);
        continue;
      case TSaveSlot::sInteger:
        if (slot[0] == 0) break;
        room(10);
        *o++ = vaFalse;
        o = PutIntegerAt(o, LoadUnaligned<std::int32_t>(slot + 1));
        continue;
      case TSaveSlot::sBoolean:
        if (slot[0] == 0) break;
        room(2);
        o[0] = vaFalse;
        o[1] = LoadUnaligned<std::uint16_t>(slot + 1) != 0 ? vaTrue : vaFalse;
        o += 2;
        continue;
      case TSaveSlot::sFloat:
        if (slot[0] == 0) break;
        room(12);
        *o++ = vaFalse;
        o = PutFloatAt(o, LoadUnaligned<double>(slot + 1));
        continue;
      case TSaveSlot::sDateTime:
        if (slot[0] == 0) break;
        room(12);
        *o++ = vaFalse;
        o = PutFloatAt(o, NativeToDateTime(LoadUnaligned<double>(slot + 1)));
        continue;
      case TSaveSlot::sWideFixed: {
        if (slot[0] == 0) break;
        // The text is copied out (its units may sit at an odd address) up to its end.
        const std::size_t cap = S.Bytes / 2;
        char16_t* buf = QuickBuffer(cap);
        const std::size_t n = sys::CopyUnitsBeforeZero(slot + 1, cap, buf);
        room(6 + 3 * n);
        *o++ = vaFalse;
        o = Text16At(o, std::u16string_view(buf, n));
        continue;
      }
      case TSaveSlot::sAnsiFixed: {
        if (slot[0] == 0) break;
        const Byte* p = slot + 1;
        {
          // The text's end is found while it is converted: the units go where the wide form puts them,
          // which most non-ASCII text of a double-byte page takes. Room for two bytes a slot byte is
          // within what the save was sized for.
          room(6 + 2 * S.Bytes);
          std::size_t n = 0, u8 = 0;
          bool ascii = true;
          const std::size_t units = sys::AnsiSlotToUtf16(FPage, p, S.Bytes, o + 6, n, u8, ascii);
          if (units != sys::kNotQuick) {
            *o++ = vaFalse;
            if (ascii && n != 0) {
              o = PutAsciiTextAt(o, p, n);
            } else if (u8 >= 2 * units) {
              o[0] = vaWString;
              StoreI32(o + 1, static_cast<std::int32_t>(units));
              o += 5 + 2 * units;
            } else {
              char16_t* buf = QuickBuffer(units);
              std::memcpy(buf, o + 5, 2 * units);
              room(5 + 3 * units);
              o = Text16At(o, std::u16string_view(buf, units));
            }
            continue;
          }
        }
        // A short slot's end is found inline: a library call costs more than the scan.
        std::size_t n = 0;
        bool ascii = true;
        if (S.Bytes <= 64) {
          // Eight bytes at a time: the lowest zero byte ends the text, high bits before it are not ASCII.
          constexpr std::uint64_t kOnes = 0x0101010101010101u, kHighs = 0x8080808080808080u;
          std::uint64_t high = 0;
          for (;; n += 8) {
            if (n + 8 > S.Bytes) {
              for (; n < S.Bytes && p[n] != 0; ++n) high |= p[n] & 0x80u;
              break;
            }
            const std::uint64_t w = LoadUnaligned<std::uint64_t>(p + n);
            const std::uint64_t zeros = (w - kOnes) & ~w & kHighs;
            if (zeros != 0) {
              const auto before = static_cast<unsigned>(std::countr_zero(zeros)) / 8;
              high |= w & ((std::uint64_t{1} << (8 * before)) - 1) & kHighs;
              n += before;
              break;
            }
            high |= w & kHighs;
          }
          ascii = high == 0;
        } else {
          const auto* zero = static_cast<const Byte*>(std::memchr(p, 0, S.Bytes));
          n = zero != nullptr ? static_cast<std::size_t>(zero - p) : S.Bytes;
          for (std::size_t i = 0; i < n && ascii; ++i) ascii = p[i] < 0x80;
        }
        room(6 + 3 * n);
        *o++ = vaFalse;
        if (ascii && n != 0) {
          o = PutAsciiTextAt(o, p, n);
        } else {
          // Through the format's members when the text needs a room of its own.
          o = AnsiTextAt(o, p, n);
          end = out.Limit();
        }
        continue;
      }
      case TSaveSlot::sWideBlock: {
        if (slot[0] == 0) break;
        const std::uint32_t h = LoadU32(slot + 1);
        const std::size_t units = h == 0 ? 0 : blocks.Length(h) / 2;
        if (h == 0 || units > kMaxTextUnits) {
          // A buffer slot reading its stored record's block, or text too long for the format.
          general(S);
          continue;
        }
        room(6 + 3 * units);
        *o++ = vaFalse;
        o = PutTextAt(o, blocks.Bytes(h), units);
        continue;
      }
      default:
        // The plan holds only the steps above.
        __builtin_unreachable();
    }
    // A null value: its flag alone.
    room(1);
    *o++ = vaTrue;
  }
  out.Commit(o);
}

void TvlxCustomBinaryStreamFormat::WriteRecords(TvlxCustomMemTable* Table) {
  TWriter& w = *Writer;
  if (sfDataTypeHeader & sfSaveDataTypeHeader) {
    w.WriteListBegin();
    w.WriteInteger(static_cast<Int64>(std::count_if(SaveFields.begin(), SaveFields.end(), [](int e) { return e >= 0; })));
    for (std::size_t i = 0; i < SaveFields.size(); ++i)
      if (SaveFields[i] >= 0) w.WriteInteger(Table->Fields()[static_cast<int>(i)]->DataType());
    w.WriteListEnd();
  }
  Table->FSaveCount = 0;
  Table->FSavedCompletely = true;
  w.WriteListBegin();
  TvlxCommon& c = *Table->Common();
  // Each saved field is looked up once; the per-row loop reads its slot straight from the plan.
  FSavePlan.clear();
  FPage = sys::SystemCodePageTables();
  for (std::size_t i = 0; i < SaveFields.size(); ++i) {
    if (SaveFields[i] < 0) continue;
    TSaveSlot S;
    S.Position = static_cast<int>(i);
    S.Field = Table->Fields()[static_cast<int>(i)];
    S.Type = S.Field->DataType();
    S.Calculated = S.Field->FieldNo() < 1;
    if (!S.Calculated) {
      const int idx = S.Field->FieldNo() - 1;
      S.Offset = c.FieldOffset(idx);
      S.VarLength = c.IsVarLength(idx);
      S.Bytes = static_cast<std::size_t>(std::max(TvlxCommon::ValueBytes(S.Type, S.Field->Size()), 0));
      switch (S.Type) {
        case ftInteger: case ftAutoInc: S.Step = TSaveSlot::sInteger; break;
        case ftBoolean: S.Step = TSaveSlot::sBoolean; break;
        case ftFloat: S.Step = TSaveSlot::sFloat; break;
        case ftDateTime: S.Step = TSaveSlot::sDateTime; break;
        case ftWideString: case ftFixedWideChar: if (!S.VarLength) S.Step = TSaveSlot::sWideFixed; break;
        case ftString: case ftFixedChar: if (!S.VarLength) S.Step = TSaveSlot::sAnsiFixed; break;
        case ftWideMemo: if (S.VarLength) S.Step = TSaveSlot::sWideBlock; break;
        default: break;
      }
    }
    FSavePlan.push_back(S);
  }
  const bool byIndex = (sfUsingIndex & sfSaveUsingIndex) != 0;
  const int n = byIndex ? Table->CurIndex()->Count() : c.RecordCount();
  // What the records take at most, from the plan and the block table alone: a text value is never
  // more than its tag, length and two bytes a unit (longer UTF-8 goes out as UTF-16), and a unit never
  // more than a byte of its source. Older versions are left out; the output grows past it for them.
  std::size_t perRecord = 8;
  for (const TSaveSlot& S : FSavePlan) perRecord += MaxSavedBytes(S);
  OpenOut(static_cast<std::size_t>(n) * perRecord + 2 * c.Blocks().LiveBytes() + 16);
  const bool calc = Table->CalcFieldsSize() > 0;
  // The records are read in index order, scattered in memory: each is asked for a few records ahead,
  // and its blocks once its slots are in, so that the reads overlap.
  auto recordAt = [&](int pos) -> const TvlxRecord* {
    return byIndex ? Table->CurIndex()->References()[pos] : c.Records()[static_cast<std::size_t>(pos)];
  };
  const int recordLines = std::min((kvlxRecordHeaderSize + c.DataRecordSize() + 63) / 64, 4);
  std::vector<int> blockSlots;
  for (const TSaveSlot& S : FSavePlan)
    if (S.VarLength) blockSlots.push_back(S.Offset);
  const TvlxBlockTable& blocks = c.Blocks();
  for (int pos = 0; pos < n; ++pos) {
    if (Table->FSaveLimit > 0 && Table->FSaveCount >= Table->FSaveLimit) {
      Table->FSavedCompletely = false;
      break;
    }
    if (pos % 100 == 0) Table->Progress(static_cast<int>(static_cast<Int64>(pos) * 100 / n), mtpcSave);
    if (pos + 8 < n)
      if (const TvlxRecord* ahead = recordAt(pos + 8)) {
        const auto* a = reinterpret_cast<const Byte*>(ahead);
        __builtin_prefetch(a);
        if (recordLines > 1) __builtin_prefetch(a + 64);
        if (recordLines > 2) __builtin_prefetch(a + 128);
        if (recordLines > 3) __builtin_prefetch(a + 192);
      }
    if (pos + 4 < n)
      if (const TvlxRecord* ahead = recordAt(pos + 4))
        for (int offset : blockSlots)
          if (const std::uint32_t h = LoadU32(ahead->Data() + offset + 1); blocks.Valid(h))
            __builtin_prefetch(blocks.Bytes(h) - 4);
    PvlxRecord r = byIndex ? Table->CurIndex()->References()[pos] : c.Records()[static_cast<std::size_t>(pos)];
    if (r == nullptr) continue;
    TvlxCustomMemTable::TOverrideBuffer over(*Table, r);
    if (calc) {
      Table->__ClearCalcFields(reinterpret_cast<TRecordBuffer>(r));
      Table->__GetCalcFields(reinterpret_cast<TRecordBuffer>(r));
    }
    if (Table->FIsFiltered && !Table->FilterRecord(r, false)) continue;
    if (Table->OnSaveRecord) {
      bool accept = true;
      Table->OnSaveRecord(*Table, accept);
      if (!accept) continue;
    }
    if (!(sfData & sfSaveData) && r->UpdateStatus == usUnmodified) continue;
    if (!(sfDontFilterDeltas & sfSaveDontFilterDeltas) && r->UpdateStatus == usDeleted) {
      const TvlxRecord* oldest = r;
      while (oldest->PrevRecordVersion != nullptr) oldest = oldest->PrevRecordVersion;
      if (oldest->UpdateStatus == usInserted) continue;
    }
    PutTag(vaList);
    WriteVersion(Table, r, true);
    if (sfDeltas & sfSaveDeltas)
      for (const TvlxRecord* v = r->PrevRecordVersion; v != nullptr; v = v->PrevRecordVersion) {
        TvlxCustomMemTable::TOverrideBuffer overV(*Table, const_cast<PvlxRecord>(v));
        WriteVersion(Table, v, false);
      }
    PutTag(vaNull);
    ++Table->FSaveCount;
  }
  PutTag(vaNull);
  CloseOut();
  // Flushed here so that a failing stream is reported, not lost in a destructor.
  w.FlushBuffer();
}

void TvlxCustomBinaryStreamFormat::FinishSave(TvlxCustomMemTable* Table) {
  // A save that failed part way leaves the bytes it wrote into a memory stream's room uncounted.
  FOut.reset();
  Writer.reset();
  Table->SetOverrideActiveRecordBuffer(nullptr);
  TvlxCustomStreamFormat::FinishSave(Table);
}

