// Loading the vlx binary stream (layout: vlxMemBinaryStreamFormat.h): definitions through the component
// reader, the records through a value cursor over the stream's bytes in memory (or a window of them),
// staged and committed only when the whole stream was good.
#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <optional>
#include <typeinfo>

#include "engines/vlx/vlxMemBinaryStreamFormat.h"
#include "engines/vlx/vlxMemBinaryStreamValues.h"
#include "platform/classes/ValueCodec.h"
#include "platform/rtl/Bcd.h"
#include "platform/rtl/Currency.h"
#include "platform/rtl/Extended.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/SysUtils.h"
#include "platform/store/ByteStream.h"
#include "platform/sys/CodePage.h"
#include "platform/sys/CodePageTables.h"
#include "platform/sys/Unaligned.h"

using sys::StoreUnaligned;
using vlxbinary::kKindNames;

namespace {

[[noreturn]] void ReadFault() { throw EReadError(String(u"Stream read error"), TFailureKind::fkCutShort); }

// A stored date-time the table can show and save again: whole days 1 to 9999-12-31.
inline double CheckedNative(double MSecs) {
  if (!(MSecs >= kMSecsPerDay && MSecs < 3652060.0 * kMSecsPerDay)) throw EReadError(String(u"Invalid property value"), TFailureKind::fkDamaged);
  return MSecs;
}

// A date or time value's day as a field of its type keeps it: within the calendar (day 1 to
// 9999-12-31), else the value could be loaded but never shown or saved again. NaN and infinities are
// refused with it.
inline std::int64_t CheckedNativeDay(TDateTime Value) {
  const double msAll = std::nearbyint(Value * MSecsPerDay);
  if (!(std::fabs(msAll) < 9.2e18)) throw EReadError(String(u"Invalid property value"), TFailureKind::fkDamaged);
  const std::int64_t day = DateDelta + static_cast<std::int64_t>(msAll) / MSecsPerDay;
  if (day < 1 || day > 3652059) throw EReadError(String(u"Invalid property value"), TFailureKind::fkDamaged);
  return day;
}

// std::nearbyint inline: below 2^52 adding and taking away 2^52 rounds to a whole number in the
// current rounding mode, as it does; anything larger is whole already (NaN and infinities pass through).
// Without SSE4.1 the compiler makes nearbyint a library call, a fair share of a date-time's load.
inline double RoundToWhole(double X) {
  constexpr double k2p52 = 4503599627370496.0;
  if (!(std::fabs(X) < k2p52)) return X;
  return X >= 0 ? (X + k2p52) - k2p52 : (X - k2p52) + k2p52;
}

// DateTimeToNativeDateTime, inline.
inline double DateTimeToNative(TDateTime Value) {
  const double msAll = RoundToWhole(Value * MSecsPerDay);
  // From 1899-12-30 to the calendar's end the day and time parts add up to this exactly (every term a
  // whole number below 2^53), without the division.
  if (msAll >= 0 && msAll < (3652059.0 - DateDelta) * kMSecsPerDay)
    return static_cast<double>(DateDelta) * kMSecsPerDay + msAll;
  if (!(std::fabs(msAll) < 9.2e18)) return DateTimeToNativeDateTime(Value);
  const auto ms = static_cast<std::int64_t>(msAll);
  const auto date = static_cast<std::int32_t>(DateDelta + ms / MSecsPerDay);
  const auto time = static_cast<std::int32_t>((ms < 0 ? -ms : ms) % MSecsPerDay);
  return static_cast<double>(date) * kMSecsPerDay + static_cast<double>(time);
}

bool IsAscii(const Byte* b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (b[i] >= 0x80) return false;
  return true;
}

// A vaUTF8String value whose bytes are not well-formed UTF-8: decoded, its broken bytes would become
// U+FFFD and the next save would write other bytes than the file held. Raised by the text readers
// below; ReadValue, which knows the field, says which.
struct TMalformedUtf8 {};

// Malformed UTF-8 decodes to one U+FFFD per broken byte, three bytes where the byte took one: the
// text is as long in UTF-8 as the bytes it came from exactly when they were well formed.
bool WellFormedUtf8(std::u16string_view Decoded, std::size_t Bytes) {
  bool nonAscii = false;
  return sys::Utf8Length(Decoded, nonAscii) == Bytes;
}

void DecodeUtf8Value(std::string_view Bytes, std::u16string& Out) {
  sys::Utf8ToUtf16(Bytes, Out);
  if (!WellFormedUtf8(Out, Bytes.size())) throw TMalformedUtf8{};
}

// The text as TReader::ReadString gives it.
void ReadText16(TValueCursor& R, std::u16string& Out) {
  const Byte* b;
  std::size_t n;
  const Byte t = R.TextBytes(b, n);
  const std::string_view v(reinterpret_cast<const char*>(b), n);
  if (t == vaWString) {
    Out.resize(n);
    if (n) std::memcpy(Out.data(), b, 2 * n);
  } else if (IsAscii(b, n)) {
    Out.assign(v.begin(), v.end());
  } else if (t == vaUTF8String) {
    DecodeUtf8Value(v, Out);
  } else {
    sys::AnsiToUtf16ByTables(v, Out);
  }
}

// The text in the system code page, as ReadString and then the code page's encoder give it.
// Chars: the text's length in characters (UTF-16 units), before the code page's encoding.
void ReadText8(TValueCursor& R, std::string& Out, std::u16string& Scratch, std::size_t& Chars) {
  const Byte* b;
  std::size_t n;
  const Byte t = R.TextBytes(b, n);
  if (t != vaWString && IsAscii(b, n)) {
    Out.assign(reinterpret_cast<const char*>(b), n);
    Chars = n;
    return;
  }
  const std::string_view v(reinterpret_cast<const char*>(b), n);
  if (t == vaWString) {
    Scratch.resize(n);
    if (n) std::memcpy(Scratch.data(), b, 2 * n);
  } else if (t == vaUTF8String) {
    DecodeUtf8Value(v, Scratch);
  } else {
    sys::AnsiToUtf16ByTables(v, Scratch);
  }
  Chars = Scratch.size();
  bool ascii = true;
  for (char16_t ch : Scratch)
    if (ch >= 0x80) {
      ascii = false;
      break;
    }
  if (ascii) Out.assign(Scratch.begin(), Scratch.end());
  else sys::Utf16ToAnsiByTables(Scratch, Out);
}

// A string of the definitions, refused as the values' texts are when its UTF-8 is broken. What names
// the definition ("Field definition 3").
String ReadDefinitionText(TReader& R, const String& What) {
  const bool utf8 = R.NextValue() == vaUTF8String;
  const Int64 at = R.Position();
  String text = R.ReadString();
  // The tag and the Int32 length come before the bytes. The definition's place is the program's: its
  // name may be the text that is broken.
  if (utf8 && !WellFormedUtf8(text, static_cast<std::size_t>(R.Position() - at - 5)))
    throw EReadError(What + u" holds text that is not valid UTF-8",
                     TFailureCause(TFailureKind::fkDamaged, 0, String(), u"A field definition holds text that is not valid UTF-8"));
  return text;
}

// A value of a field of type T that the load does not keep.
void SkipValue(TValueCursor& R, TFieldType T, int FileVersion) {
  switch (T) {
    case ftSmallint: case ftInteger: case ftWord: case ftAutoInc: R.Int64Value(); break;
    case ftBoolean: R.Boolean(); break;
    case ftFloat: case ftCurrency: case ftBCD: case ftDate: case ftTime: case ftDateTime: case ftLargeint:
      R.Extended();
      break;
    case ftFMTBcd:
      if (FileVersion < 400) R.SkipText();
      else R.Extended();
      break;
    default: R.SkipText(); break;
  }
}

}  // namespace

// ==== load ===============================================================================================

void TvlxCustomBinaryStreamFormat::FreeStaged() {
  if (!FStaged.empty()) {
    TvlxCommon* layout = FStagedLayout;
    for (PvlxRecord r : FStaged) {
      r->Flag |= 1;
      layout->_InternalFreeRecord(r, true, true);
    }
    FStaged.clear();
  }
  FStaging.reset();
  FStagingBlocks.reset();
  FStagedLayout = nullptr;
  FDefs.clear();
  FIndexDefs.clear();
  FHeaderTypes.clear();
  FHasDefs = FHeaderRead = false;
}

void TvlxCustomBinaryStreamFormat::PrepareLoad(TvlxCustomMemTable* Table) {
  FreeStaged();
  FStagedAutoIncMax = 0;
  FHasAutoInc = false;
  FStagedDeleted = 0;
  FStagedLoadCount = 0;
  FStagedComplete = true;
  InitIndexDef = false;
  TvlxCustomStreamFormat::PrepareLoad(Table);
  StreamSize = FWorkStream->Size();
  ProgressCnt = 0;
  Reader = std::make_unique<TReader>(FWorkStream, FBuffSize);
  if (StreamSize == 0) ReadFault();
  Reader->ReadSignature();
  if (Reader->NextValue() == vaList) {
    FileVersion = kOldestVersion;
  } else {
    FileVersion = Reader->ReadInteger();
    if (FileVersion > kFormatVersion)
      throw EReadError(u"Newer vlxMemTable binary stream version (" + IntToStr(FileVersion) +
                       u") cant be read by this version of the software (" + IntToStr(kFormatVersion) + u").",
                       TFailureCause(TFailureKind::fkDamaged, 0, String(),
                                     u"Newer vlxMemTable binary stream version, which this version of the software cannot read"));
    if (FileVersion < kOldestVersion)
      throw EReadError(u"Unsupported vlxMemTable binary stream version (" + IntToStr(FileVersion) + u").",
                       TFailureCause(TFailureKind::fkDamaged, 0, String(), u"Unsupported vlxMemTable binary stream version"));
  }
}

void TvlxCustomBinaryStreamFormat::ReadDefinitions(TvlxCustomMemTable* Table) {
  TReader& r = *Reader;
  r.ReadListBegin();
  while (!r.EndOfList()) {
    TStagedDef d;
    const String what = u"Field definition " + IntToStr(static_cast<int>(FDefs.size()) + 1);
    d.Name = ReadDefinitionText(r, what);
    const String typeName = ReadDefinitionText(r, what);
    d.Size = r.ReadInteger();
    d.DisplayName = ReadDefinitionText(r, what);
    ReadDefinitionText(r, what);  // edit mask
    d.DisplayWidth = r.ReadInteger();
    d.Required = r.ReadBoolean();
    d.ReadOnly = r.ReadBoolean();
    String kind = kKindNames[0];
    if (FileVersion >= 250) kind = ReadDefinitionText(r, what);
    if (FileVersion >= 251) d.DefaultExpression = ReadDefinitionText(r, what);
    int type = -1;
    for (int t = 0; t < kFieldTypeCount; ++t)
      if (TypeName(t) == typeName) {
        type = t;
        break;
      }
    // An object field (ftADT, ftArray) comes back as a field of its type without children: the
    // definitions carry none, and its value is the empty text it was saved as.
    if (type < 0 || !TvlxCommon::IsSupportedType(static_cast<TFieldType>(type)))
      throw EMemTableError(Format(u"Unknown field type (%s)", {typeName}), TFailureKind::fkDamaged);
    d.DataType = static_cast<TFieldType>(type);
    // Sizes are bounded per type: a hostile size never reaches the layout.
    const bool sized = d.DataType == ftString || d.DataType == ftFixedChar || d.DataType == ftWideString ||
                       d.DataType == ftFixedWideChar || d.DataType == ftBytes || d.DataType == ftVarBytes ||
                       d.DataType == ftGuid || d.DataType == ftBCD || d.DataType == ftFMTBcd;
    if (d.Size < 0 || d.Size > (sized ? 65535 : 1 << 20))
      throw EMemTableError(Format(u"Invalid size %d of field %s", {d.Size, d.Name}),
                           TFailureCause(TFailureKind::fkDamaged, 0, String(), Format(u"Invalid size of field %s", {d.Name})));
    for (int k = 0; k < 5; ++k)
      if (kKindNames[k] == kind) d.Kind = static_cast<TFieldKind>(k);
    FDefs.push_back(std::move(d));
  }
  r.ReadListEnd();
  // The table is closed and rebuilt from these only once the whole stream was good: names it could
  // not open with are refused here, while it still holds its own.
  for (std::size_t i = 0; i < FDefs.size(); ++i) {
    if (FDefs[i].Name.empty()) throw EMemTableError(String(u"A field definition has no name"), TFailureKind::fkDamaged);
    for (std::size_t k = 0; k < i; ++k)
      if (AnsiSameText(FDefs[k].Name, FDefs[i].Name))
        throw EMemTableError(Format(u"Duplicate field name '%s'", {FDefs[i].Name}), TFailureKind::fkDamaged);
  }
  FHasDefs = !FDefs.empty();
  if (FileVersion >= 200) {
    r.ReadListBegin();
    while (!r.EndOfList()) {
      TStagedIndexDef x;
      const String what = u"Index definition " + IntToStr(static_cast<int>(FIndexDefs.size()) + 1);
      x.Name = ReadDefinitionText(r, what);
      x.Fields = ReadDefinitionText(r, what);
      x.DisplayName = ReadDefinitionText(r, what);
      if (r.ReadBoolean()) x.Options |= ixDescending;
      if (r.ReadBoolean()) x.Options |= ixCaseInsensitive;
      if (r.ReadBoolean()) x.Options |= ixNonMaintained;
      if (r.ReadBoolean()) x.Options |= ixUnique;
      FIndexDefs.push_back(std::move(x));
    }
    r.ReadListEnd();
    InitIndexDef = (sfDef & sfLoadDef) && (sfIndexDef & sfLoadIndexDef) && FHasDefs;
  }
  // The platform may refuse a definition (a size its field cannot take), and an index definition may
  // name a field the definitions lack: a scratch table opened on them finds out before the table is
  // closed. A table open on the same definitions and indexes already did.
  if (Restructuring() && (!TableHoldsDefinitions(Table) || IndexDefsChange(Table))) MakeProbe(Table);
}

bool TvlxCustomBinaryStreamFormat::IndexDefsChange(TvlxCustomMemTable* Table) const {
  if (!InitIndexDef) return false;
  const TIndexDefs& have = Table->IndexDefs();
  if (have.Count() != static_cast<int>(FIndexDefs.size())) return true;
  for (int i = 0; i < have.Count(); ++i) {
    const TIndexDef* h = have[i];
    const TStagedIndexDef& x = FIndexDefs[static_cast<std::size_t>(i)];
    if (h->Name() != x.Name || h->Fields() != x.Fields || h->Options() != x.Options || !h->DescFields().empty() ||
        !h->CaseInsFields().empty() || !h->Expression().empty() || !h->Source().empty() || h->GroupingLevel() != 0)
      return true;
  }
  return false;
}

std::unique_ptr<TvlxMemTable> TvlxCustomBinaryStreamFormat::MakeProbe(TvlxCustomMemTable* Table) const {
  auto probe = std::make_unique<TvlxMemTable>(nullptr);
  for (const TStagedDef& d : FDefs) probe->FieldDefs().Add(d.Name, d.DataType, d.Size, d.Required);
  if (InitIndexDef) {
    for (const TStagedIndexDef& x : FIndexDefs) probe->IndexDefs().Add(x.Name, x.Fields, x.Options);
  } else {
    probe->IndexDefs().Assign(&Table->IndexDefs());
  }
  probe->CreateTable();
  probe->Open();
  return probe;
}

void TvlxCustomBinaryStreamFormat::CheckUniqueAfterLoad(TvlxCustomMemTable* Table, bool KeepsStructure) {
  TvlxCommon& target = *Table->Common();
  const bool versioning = target.EnableVersioning();
  std::vector<const TvlxRecord*> rows;
  // Every record the index would take is counted, those a load callback may yet refuse too: a stream
  // whose own records break the index is refused whatever the callback would say. Filters and ranges
  // are tested only on records the table can read (its own store's); others count as taken.
  auto check = [&](TvlxIndex* ix, TvlxCustomMemTable* fieldsOf, bool withStored, bool readable) {
    if (!(ix->IndexOptions() & mtcoUnique) || ix->IndexType() != mtitSorted) return;
    rows.clear();
    auto take = [&](PvlxRecord r) {
      if (r == nullptr || !(ix->UpdateStatus() & StatusBit(r->UpdateStatus))) return;
      if (r->UpdateStatus == usDeleted && !versioning) return;
      if (readable && !ix->IndexAcceptsRecord(r, true)) return;
      rows.push_back(r);
    };
    if (withStored)
      for (PvlxRecord r : target.Records()) take(r);
    for (PvlxRecord r : FStaged) take(r);
    const TvlxFieldList& L = ix->IndexFieldList();
    const int n = L.PrimaryCount();
    const TvlxCommon& store = *FStagedLayout;
    std::sort(rows.begin(), rows.end(), [&](const TvlxRecord* a, const TvlxRecord* b) {
      return CompareRecords(store, fieldsOf, L, n, a, b, false, false) < 0;
    });
    for (std::size_t i = 1; i < rows.size(); ++i)
      if (CompareRecords(store, fieldsOf, L, n, rows[i - 1], rows[i], false, true) == 0)
        throw EMemTableDupKey(ix->Name() + u" : " + u"Duplicate index value. Operation aborted.");
  };
  if (Restructuring() && !KeepsStructure) {
    // The table is rebuilt with the indexes of the definitions in force: a scratch table has them.
    bool unique = false;
    if (InitIndexDef) {
      for (const TStagedIndexDef& x : FIndexDefs) unique = unique || (x.Options & ixUnique);
    } else {
      for (int i = 0; i < Table->IndexDefs().Count(); ++i) unique = unique || (Table->IndexDefs()[i]->Options() & ixUnique);
    }
    if (!unique || FStaged.empty()) return;
    const std::unique_ptr<TvlxMemTable> probe = MakeProbe(Table);
    if (!probe->Common()->SameLayout(*FStagedLayout)) return;
    for (int i = 0; i < probe->Indexes().Count(); ++i) check(probe->Indexes().Items(i), probe.get(), false, false);
    return;
  }
  // The indexes of every table on the store are rebuilt after the load.
  for (TvlxCustomMemTable* t : target.AttachedTables())
    if (t != nullptr && t->Active())
      for (int i = 0; i < t->Indexes().Count(); ++i)
        check(t->Indexes().Items(i), t, !Restructuring() && !FReplaceRecords, !Restructuring());
}

bool TvlxCustomBinaryStreamFormat::TableHoldsDefinitions(TvlxCustomMemTable* Table) const {
  if (!Table->Active() || !Table->DefaultFields() || Table->AttachedTo() != nullptr) return false;
  const TFieldDefs& defs = Table->FieldDefs();
  if (defs.Count() != static_cast<int>(FDefs.size()) || Table->FieldCount() != defs.Count()) return false;
  for (int i = 0; i < defs.Count(); ++i) {
    const TStagedDef& d = FDefs[static_cast<std::size_t>(i)];
    const TFieldDef* t = defs[i];
    const TField* f = Table->Fields()[i];
    if (t->Name() != d.Name || t->DataType() != d.DataType || t->Size() != d.Size || t->Required() != d.Required ||
        (t->Attributes() & ~TFieldAttributes{faRequired}) != 0 || t->Precision() != 0 || t->InternalCalcField() ||
        t->HasChildDefs())
      return false;
    if (f->FieldKind() != fkData || f->FieldNo() != i + 1 || f->FieldName() != d.Name || f->DataType() != d.DataType ||
        f->Size() != d.Size)
      return false;
  }
  return true;
}

bool TvlxCustomBinaryStreamFormat::KeepsStructure(TvlxCustomMemTable* Table) const {
  if (!TableHoldsDefinitions(Table) || Table->CalcFieldsSize() != 0 || Table->RangeActive() ||
      Table->DetailIndex() != nullptr)
    return false;
  TvlxCommon& c = *Table->Common();
  if (c.Owner() != Table || FStagedLayout == nullptr || !c.SameLayout(*FStagedLayout)) return false;
  // Emptying posts nothing and cancels nothing: every table on the store rests in browse mode.
  for (TvlxCustomMemTable* t : c.AttachedTables())
    if (t != nullptr && t->Active() && t->State() != dsBrowse) return false;
  if (InitIndexDef) {
    const TIndexDefs& have = Table->IndexDefs();
    if (have.Count() != static_cast<int>(FIndexDefs.size())) return false;
    for (int i = 0; i < have.Count(); ++i) {
      const TIndexDef* h = have[i];
      const TStagedIndexDef& x = FIndexDefs[static_cast<std::size_t>(i)];
      if (h->Name() != x.Name || h->Fields() != x.Fields || h->Options() != x.Options || !h->DescFields().empty() ||
          !h->CaseInsFields().empty() || !h->Expression().empty() || !h->Source().empty() || h->GroupingLevel() != 0)
        return false;
    }
  }
  return true;
}

void TvlxCustomBinaryStreamFormat::CollectFieldNames(TvlxCustomMemTable* Table, std::vector<String>& Names,
                                                     bool AfterDefinitions) {
  if (AfterDefinitions && Restructuring()) {
    Names.clear();
    for (const TStagedDef& d : FDefs) Names.push_back(d.DisplayName.empty() ? d.Name : d.DisplayName);
    return;
  }
  TvlxCustomStreamFormat::CollectFieldNames(Table, Names, AfterDefinitions);
}

void TvlxCustomBinaryStreamFormat::MapLoadField(TvlxCustomMemTable*, const String&, bool, int& TableFieldIndex,
                                                int Position, int) {
  TableFieldIndex = Position;
}

void TvlxCustomBinaryStreamFormat::ChooseLoadFields(TvlxCustomMemTable* Table, bool AfterDefinitions) {
  if (!(AfterDefinitions && Restructuring())) {
    TvlxCustomStreamFormat::ChooseLoadFields(Table, AfterDefinitions);
    return;
  }
  // The table's fields will be these definitions: choose by them.
  const int n = static_cast<int>(FDefs.size());
  LoadFields.assign(static_cast<std::size_t>(n), -1);
  LoadFieldWidths.assign(static_cast<std::size_t>(n), -1);
  for (int i = 0; i < n; ++i) {
    const TStagedDef& d = FDefs[static_cast<std::size_t>(i)];
    if (LoadAllowed(d.Kind == fkData ? fkData : fkData, d.DataType, true)) LoadFields[static_cast<std::size_t>(i)] = i;
  }
}

void TvlxCustomBinaryStreamFormat::ReadValue(TValueCursor& r, const TReadPlan& P, PvlxRecord R, int Position) {
  try {
    StoreValue(r, P, R, Position);
  } catch (const TMalformedUtf8&) {
    // The record being read is the last one staged.
    throw EReadError(Format(u"Field %s of record %d holds text that is not valid UTF-8",
                            {P.Name, static_cast<int>(FStaged.size())}),
                     TFailureKind::fkDamaged);
  }
}

void TvlxCustomBinaryStreamFormat::StoreValue(TValueCursor& r, const TReadPlan& P, PvlxRecord R, int Position) {
  TvlxCommon& c = *FStagedLayout;
  Byte* slot = R->Data() + P.Offset;
  Byte fixed[40] = {};
  const Byte* src = fixed;
  std::size_t n = 0;
  String& text = FText16;
  std::string& bytes = FScratch8;
  auto needInt = [&](Int64 v, Int64 lo, Int64 hi) {
    if (v < lo || v > hi) throw EReadError(String(u"Invalid property value"), TFailureKind::fkDamaged);
    return v;
  };
  // The widest text read at a stream position, as read (before a cut to the field's size).
  auto noteWidth = [&](std::size_t chars) {
    if ((sfDisplayWidth & sfLoadDetermineWidth) && Position >= 0 &&
        Position < static_cast<int>(LoadFieldWidths.size())) {
      int& w = LoadFieldWidths[static_cast<std::size_t>(Position)];
      w = std::max(w, static_cast<int>(std::min<std::size_t>(chars, INT32_MAX)));
    }
  };
  switch (P.Type) {
    case ftSmallint:
      StoreUnaligned(fixed, static_cast<std::int16_t>(needInt(r.Int64Value(), INT16_MIN, INT16_MAX)));
      n = 2;
      break;
    case ftWord:
      StoreUnaligned(fixed, static_cast<std::uint16_t>(needInt(r.Int64Value(), 0, UINT16_MAX)));
      n = 2;
      break;
    case ftInteger: case ftAutoInc: {
      const auto v = static_cast<std::int32_t>(needInt(r.Int64Value(), INT32_MIN, INT32_MAX));
      StoreUnaligned(fixed, v);
      n = 4;
      if (P.Type == ftAutoInc) {
        FStagedAutoIncMax = FHasAutoInc ? std::max(FStagedAutoIncMax, v) : v;
        FHasAutoInc = true;
      }
      break;
    }
    case ftBoolean: StoreUnaligned<std::uint16_t>(fixed, r.Boolean() ? 1 : 0); n = 2; break;
    case ftFloat: StoreUnaligned(fixed, r.Float()); n = 8; break;
    case ftDate: case ftTime: {
      const double v = r.Float();
      CheckedNativeDay(v);
      StoreUnaligned(fixed, P.Type == ftDate ? DateTimeToNativeDate(v) : DateTimeToNativeTime(v));
      n = 4;
      break;
    }
    case ftDateTime: StoreUnaligned(fixed, CheckedNative(DateTimeToNative(r.Float()))); n = 8; break;
    case ftLargeint: {
      Int64 v = 0;
      if (!TryExtendedToInt64(r.Extended(), v)) throw EReadError(String(u"Invalid property value"), TFailureKind::fkDamaged);
      StoreUnaligned(fixed, v);
      n = 8;
      break;
    }
    case ftCurrency: case ftBCD: case ftFMTBcd: {
      Currency cur{};
      if (P.Type == ftFMTBcd && FileVersion < 400) {
        TBcd b;
        if (!TryStrToBcd((ReadText16(r, text), text), b)) throw EReadError(String(u"Invalid property value"), TFailureKind::fkDamaged);
        noteWidth(text.size());
        std::memcpy(fixed, &b, sizeof b);
        n = sizeof b;
        break;
      }
      const TExtended80Rec e = r.Extended();
      if (!TryExtendedToCurrency(e, cur)) {
        // A decimal beyond the currency range is saved as its float (see WriteValue): it loads as the
        // decimal of that float, not as a stream nothing can read back.
        const double d = ExtendedToDouble(e);
        if (P.Type == ftCurrency || !std::isfinite(d)) throw EReadError(String(u"Invalid property value"), TFailureKind::fkDamaged);
        const TBcd b = DoubleToBcd(d);
        std::memcpy(fixed, &b, sizeof b);
        n = sizeof b;
        break;
      }
      if (P.Type == ftCurrency) {
        // The field keeps a double that must read back as a currency: near the limits the nearest
        // double lies beyond them.
        const double d = cur.ToDouble();
        if (Currency back; !Currency::TryFromDouble(d, back)) throw EReadError(String(u"Invalid property value"), TFailureKind::fkDamaged);
        StoreUnaligned(fixed, d);
        n = 8;
      } else {
        TBcd b;
        const int precision = std::clamp(P.Size + 1, 5, 32);
        if (!CurrToBCD(cur, b, precision < P.Size ? P.Size : precision, std::min(std::max(P.Size, 0), 4)))
          CurrToBCD(cur, b);
        std::memcpy(fixed, &b, sizeof b);
        n = sizeof b;
      }
      break;
    }
    case ftWideString: case ftFixedWideChar: case ftWideMemo: {
      ReadText16(r, text);
      noteWidth(text.size());
      if (P.Type != ftWideMemo && text.size() > static_cast<std::size_t>(P.Size)) text.resize(static_cast<std::size_t>(P.Size));
      if (P.Type != ftWideMemo) text.push_back(u'\0');
      src = reinterpret_cast<const Byte*>(text.data());
      n = 2 * text.size();
      break;
    }
    case ftString: case ftFixedChar: case ftGuid: case ftOraInterval: case ftMemo: case ftFmtMemo: case ftOraClob: {
      std::string& out = FScratch8;
      std::size_t chars = 0;
      ReadText8(r, out, text, chars);
      noteWidth(chars);
      const bool memo = P.Type == ftMemo || P.Type == ftFmtMemo || P.Type == ftOraClob;
      if (!memo) {
        out.resize(sys::CutLength(out, static_cast<std::size_t>(P.Size)));
        out.push_back('\0');
      }
      src = reinterpret_cast<const Byte*>(out.data());
      n = out.size();
      break;
    }
    case ftShortint: case ftByte: case ftLongWord: {
      Int64 v = 0;
      if (!TryStrToInt64((ReadText16(r, text), text), v)) throw EReadError(String(u"Invalid property value"), TFailureKind::fkDamaged);
      noteWidth(text.size());
      if (P.Type == ftShortint) fixed[0] = static_cast<Byte>(static_cast<std::int8_t>(needInt(v, INT8_MIN, INT8_MAX)));
      else if (P.Type == ftByte) fixed[0] = static_cast<Byte>(needInt(v, 0, UINT8_MAX));
      else StoreUnaligned(fixed, static_cast<std::uint32_t>(needInt(v, 0, UINT32_MAX)));
      n = 4;
      break;
    }
    case ftSingle: case ftExtended: case ftTimeStamp: case ftOraTimeStamp: {
      double d = 0;
      if (!TryStrToFloat((ReadText16(r, text), text), d)) throw EReadError(String(u"Invalid property value"), TFailureKind::fkDamaged);
      noteWidth(text.size());
      if (P.Type == ftSingle) {
        StoreUnaligned(fixed, static_cast<float>(d));
        n = 4;
      } else if (P.Type == ftExtended) {
        const TExtended80Rec e = DoubleToExtended(d);
        std::memcpy(fixed, e.data(), 10);
        n = 10;
      } else {
        const TSQLTimeStamp ts = DateTimeToSQLTimeStamp(d);
        std::memcpy(fixed, &ts, sizeof ts);
        n = sizeof ts;
      }
      break;
    }
    default: {
      ReadText16(r, text);
      noteWidth(text.size());
      bytes.resize(text.size());
      for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] > 0xFF) throw EReadError(String(u"Invalid property value"), TFailureKind::fkDamaged);
        bytes[i] = static_cast<char>(text[i]);
      }
      if (P.Type == ftVarBytes) {
        if (bytes.size() > static_cast<std::size_t>(P.Size)) bytes.resize(static_cast<std::size_t>(P.Size));
        const auto len = static_cast<std::uint16_t>(bytes.size());
        bytes.insert(0, reinterpret_cast<const char*>(&len), 2);
      }
      src = reinterpret_cast<const Byte*>(bytes.data());
      n = bytes.size();
      break;
    }
  }
  if (P.VarLength) {
    if (n > 0xFFFFFFF0u) ReadFault();
    const std::uint32_t h = c.Blocks().AllocCopy(src, static_cast<std::uint32_t>(n));
    const std::uint32_t old = LoadU32(slot + 1);
    StoreU32(slot + 1, h);
    if (old) c.Blocks().Free(old);
  } else {
    const std::size_t size = P.Bytes;
    std::memset(slot + 1, 0, size);
    std::memcpy(slot + 1, src, std::min(n, size));
  }
  slot[0] = 2;
}

// A fixed wide text slot: at most Size units, the rest of the slot zero (the terminator included).
// False, nothing stored, for text the quick decoders do not take.
[[gnu::always_inline]] inline bool TvlxCustomBinaryStreamFormat::StoreWideFixed(Byte t, const Byte* b, std::size_t n,
                                                                               const Byte* e, const TReadPlan& P,
                                                                               Byte* slot) {
  Byte* out = slot + 1;
  const std::size_t cap = static_cast<std::size_t>(P.Size);
  std::size_t units;
  if (t == vaWString) {
    units = std::min(n, cap);
    CopyValueBytes(out, b, 2 * units);
  } else {
    // Decoded where it is kept; text longer than the slot is decoded whole and then cut.
    const auto readable = static_cast<std::size_t>(e - b);
    units = t == vaUTF8String ? sys::Utf8ToUtf16Quick(b, n, std::max(n, readable), out, cap) : sys::kNotQuick;
    if (units == sys::kNotQuick) {
      char16_t* buf = QuickBuffer(n);
      const std::size_t got = t == vaUTF8String ? sys::Utf8ToUtf16Quick(b, n, std::max(n, readable),
                                                                        reinterpret_cast<unsigned char*>(buf), n + 16)
                                                : sys::WidenAscii(b, n, buf);
      if (got == sys::kNotQuick) return false;
      units = std::min(got, cap);
      CopyValueBytes(out, reinterpret_cast<const Byte*>(buf), 2 * units);
    }
  }
  ZeroValueBytes(out + 2 * units, P.Bytes - 2 * units);
  return true;
}

// A fixed code-page text slot, as StoreWideFixed.
[[gnu::always_inline]] inline bool TvlxCustomBinaryStreamFormat::StoreAnsiFixed(Byte t, const Byte* b, std::size_t n,
                                                                               const Byte* e, const TReadPlan& P,
                                                                               Byte* slot) {
  const Byte* units;
  std::size_t count;
  if (!QuickUnits(t, b, n, e, units, count)) return false;
  // Encoded where it is kept; text longer than the slot is encoded whole and then cut.
  std::size_t keep = sys::Utf16ToAnsiInto(FPage, units, count, slot + 1, static_cast<std::size_t>(P.Size));
  if (keep == sys::kNotQuick) {
    if (t == vaWString) {
      char16_t* buf = QuickBuffer(n);
      CopyValueBytes(reinterpret_cast<Byte*>(buf), b, 2 * n);
      units = reinterpret_cast<const Byte*>(buf);
    }
    std::string& out = FScratch8;
    if (!sys::Utf16ToAnsiQuick(std::u16string_view(reinterpret_cast<const char16_t*>(units), count), out))
      return false;
    keep = out.size() <= static_cast<std::size_t>(P.Size) ? out.size()
                                                           : sys::CutLength(out, static_cast<std::size_t>(P.Size));
    CopyValueBytes(slot + 1, reinterpret_cast<const Byte*>(out.data()), keep);
  }
  ZeroValueBytes(slot + 1 + keep, P.Bytes - keep);
  return true;
}

// A wide memo's block, as StoreWideFixed. Decoded into the format's buffer and copied whole: the
// block's memory is cold, and a unit at a time into it costs more than the copy.
[[gnu::always_inline]] inline bool TvlxCustomBinaryStreamFormat::StoreWideBlock(Byte t, const Byte* b, std::size_t n,
                                                                               const Byte* e, Byte* slot) {
  const Byte* src;
  std::size_t units;
  if (!QuickUnits(t, b, n, e, src, units)) return false;
  if (2 * units > 0xFFFFFFF0u) ReadFault();
  TvlxBlockTable& blocks = FStagedLayout->Blocks();
  const std::uint32_t h = blocks.AllocCopyInline(src, static_cast<std::uint32_t>(2 * units));
  const std::uint32_t old = LoadU32(slot + 1);
  StoreU32(slot + 1, h);
  if (old) blocks.Free(old);
  return true;
}

// The benchmark's types straight into the slot, as ReadValue stores them; false (nothing read) for a
// value it leaves to ReadValue: another tag, text the quick decoders do not take.
[[gnu::always_inline]] inline bool TvlxCustomBinaryStreamFormat::ReadFast(TValueCursor& r, const TReadPlan& P,
                                                                         PvlxRecord R) {
  Byte* slot = R->Data() + P.Offset;
  const Byte* const at = r.Pos();
  const Byte* b = nullptr;
  std::size_t n = 0;
  switch (P.Fast) {
    case TReadPlan::fInteger: {
      const Byte t = r.Next();
      if (t != vaInt8 && t != vaInt16 && t != vaInt32) return false;
      StoreUnaligned(slot + 1, static_cast<std::int32_t>(r.IntOfTag(r.Tag())));
      break;
    }
    case TReadPlan::fBoolean: StoreUnaligned<std::uint16_t>(slot + 1, r.Boolean() ? 1 : 0); break;
    case TReadPlan::fFloat:
      if (r.Next() != vaExtended) return false;
      StoreUnaligned(slot + 1, r.Float());
      break;
    case TReadPlan::fDateTime:
      if (r.Next() != vaExtended) return false;
      StoreUnaligned(slot + 1, CheckedNative(DateTimeToNative(r.Float())));
      break;
    case TReadPlan::fWideFixed:
      if (const Byte t = r.TextBytes(b, n); !StoreWideFixed(t, b, n, r.End(), P, slot)) {
        r.Rewind(at);
        return false;
      }
      break;
    case TReadPlan::fAnsiFixed:
      if (const Byte t = r.TextBytes(b, n); !StoreAnsiFixed(t, b, n, r.End(), P, slot)) {
        r.Rewind(at);
        return false;
      }
      break;
    case TReadPlan::fWideBlock:
      if (const Byte t = r.TextBytes(b, n); !StoreWideBlock(t, b, n, r.End(), slot)) {
        r.Rewind(at);
        return false;
      }
      break;
    default:
      return false;
  }
  slot[0] = 2;
  return true;
}

void TvlxCustomBinaryStreamFormat::ReadRecords(TvlxCustomMemTable* Table) {
  // The rest of the stream in memory: a memory stream's own bytes, any other stream's through a window
  // (a file is not copied whole into fresh memory).
  TReader& reader = *Reader;
  const Int64 start = reader.Position();
  reader.FlushBuffer();
  const Byte* begin;
  const Byte* end;
  // A stream that is not in memory is read a piece at a time: before a record is read it is made whole
  // in the window (the window reads on, keeping the bytes from the
  // record on, and grows only for a record longer than it), so that a value cut short means the stream
  // ends there.
  std::optional<TStreamWindow> window;
  if (auto* m = dynamic_cast<TCustomMemoryStream*>(FWorkStream); m != nullptr && start <= m->Size()) {
    begin = static_cast<const Byte*>(m->Memory()) + start;
    end = static_cast<const Byte*>(m->Memory()) + m->Size();
  } else {
    window.emplace(*FWorkStream, FReadPiece);
    begin = window->Begin();
    end = window->End();
  }
  if (begin == nullptr) begin = end = reinterpret_cast<const Byte*>("");
  TValueCursor r(begin, end);
  // Where the cursor stands in the stream.
  auto streamPos = [&] { return start + (window ? window->Offset() + (r.Pos() - window->Begin()) : r.Pos() - begin); };
  // Reads on until the next Bytes bytes and the Values values from there are in the window.
  auto inWindow = [&](std::size_t Bytes, std::size_t Values) {
    if (!window) return;
    while (window->More() && (r.Left() < Bytes || !r.Holds(Values))) {
      const Byte* at = window->ReadOn(r.Pos());
      r.Reset(at, window->End());
    }
  };
  // Whatever happens, the reader goes on after the last value read.
  struct TRewind {
    TReader& R;
    std::function<Int64()> At;
    ~TRewind() {
      try {
        R.SetPosition(At());
      } catch (...) {
      }
    }
  } rewind{reader, streamPos};
  // The layout the records are staged in: the new definitions', or the table's own.
  if (Restructuring()) {
    TFieldDefs defs(nullptr);
    for (const TStagedDef& d : FDefs) defs.Add(d.Name, d.DataType, d.Size, d.Required);
    // Staged in a block table of their own: the table's old records stay apart, so that emptying it
    // drops its memory whole, and the staged one becomes the table's when the load commits.
    FStagingBlocks = std::make_unique<TvlxBlockTable>();
    FStagingBlocks->SetReserve(Table->Common()->PageReserve());
    FStaging = std::make_unique<TvlxCommon>(*FStagingBlocks, Table->Common()->Performance(),
                                            Table->Common()->AttachMaxCount());
    FStaging->LayoutFields(defs, 0, defs.Count());
    FStagedLayout = FStaging.get();
  } else {
    Table->RequireActive();
    FStagedLayout = Table->Common();
  }
  TvlxCommon& layout = *FStagedLayout;
  // The records are numbered as the store will number them (a restructured table's store starts over
  // from 0); the commit checks that it still would, and then takes them whole.
  FNumberBase = Restructuring() ? 0 : Table->Common()->NextRecordID();
  FUniqueBase = Restructuring() ? 0 : Table->Common()->NextUniqueRecordID();
  FStagedTransactionLevel = Table->Common()->TransactionLevel();
  const int count = static_cast<int>(LoadFields.size());
  if (sfDataTypeHeader & sfLoadDataTypeHeader) {
    inWindow(0, 1);
    FHeaderTypes.clear();
    r.ListBegin();
    const int n = r.Integer();
    // The header describes the stream's fields: its count must match them.
    const int streamCount = FHasDefs ? static_cast<int>(FDefs.size()) : count;
    if (n != streamCount)
      throw EMemTableError(Format(u"Data-type header names %d fields, the stream holds %d", {n, streamCount}),
                           TFailureCause(TFailureKind::fkDamaged, 0, String(),
                                         u"Data-type header names another number of fields than the stream holds"));
    for (int i = 0; i < n; ++i) {
      const int t = r.Integer();
      if (t < 0 || t >= kFieldTypeCount) throw EReadError(String(u"Invalid property value"), TFailureKind::fkDamaged);
      FHeaderTypes.push_back(static_cast<TFieldType>(t));
    }
    r.ListEnd();
    FHeaderRead = true;
  }
  const int streamCount = FHasDefs ? static_cast<int>(FDefs.size()) : (FHeaderRead ? static_cast<int>(FHeaderTypes.size()) : count);
  if (streamCount != count)
    throw EMemTableError(Format(u"The stream holds %d fields, the table %d", {streamCount, count}));
  // One plan per position, made once: the per-row loop looks nothing up.
  std::vector<TReadPlan> plan(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    TReadPlan& p = plan[static_cast<std::size_t>(i)];
    if (FHeaderRead) p.SkipType = FHeaderTypes[static_cast<std::size_t>(i)];
    const int j = LoadFields[static_cast<std::size_t>(i)];
    if (j < 0) {
      if (!FHeaderRead)
        throw EMemTableError(Format(u"Field %d is left out of the load, but the stream has no data-type header to skip it",
                                    {i}));
      continue;
    }
    int layoutIndex;
    if (Restructuring()) {
      p.Type = FDefs[static_cast<std::size_t>(j)].DataType;
      p.Size = FDefs[static_cast<std::size_t>(j)].Size;
      p.Name = FDefs[static_cast<std::size_t>(j)].Name;
      layoutIndex = j;
    } else {
      TField* f = Table->Fields()[j];
      p.Name = f->FieldName();
      p.Type = f->DataType();
      p.Size = f->Size();
      layoutIndex = f->FieldNo() - 1;
      if (layoutIndex < 0) {
        // Calculated and lookup values are not stored: read and dropped.
        p.Target = -1;
        p.SkipType = p.Type;
        continue;
      }
    }
    if (FHeaderRead && FHasDefs && FHeaderTypes[static_cast<std::size_t>(i)] != FDefs[static_cast<std::size_t>(i)].DataType)
      throw EMemTableError(Format(u"Data-type header and definition of field %d disagree", {i}),
                           TFailureCause(TFailureKind::fkDamaged, 0, String(),
                                         Format(u"Data-type header and definition of field %s disagree", {FDefs[static_cast<std::size_t>(i)].Name})));
    p.Target = layoutIndex;
    p.Offset = layout.FieldOffset(layoutIndex);
    p.VarLength = layout.IsVarLength(layoutIndex);
    p.Bytes = static_cast<std::size_t>(std::max(TvlxCommon::ValueBytes(p.Type, p.Size), 0));
    const bool widths = (sfDisplayWidth & sfLoadDetermineWidth) != 0;
    switch (p.Type) {
      case ftInteger: p.Fast = TReadPlan::fInteger; break;
      case ftBoolean: p.Fast = TReadPlan::fBoolean; break;
      case ftFloat: p.Fast = TReadPlan::fFloat; break;
      case ftDateTime: p.Fast = TReadPlan::fDateTime; break;
      case ftWideString: case ftFixedWideChar:
        if (!p.VarLength && !widths) p.Fast = TReadPlan::fWideFixed;
        break;
      case ftString: case ftFixedChar:
        if (!p.VarLength && !widths) p.Fast = TReadPlan::fAnsiFixed;
        break;
      case ftWideMemo:
        if (p.VarLength && !widths) p.Fast = TReadPlan::fWideBlock;
        break;
      default: break;
    }
  }
  const bool records230 = FileVersion >= 230;
  const bool nullFlags = FileVersion >= 249;
  FPage = sys::SystemCodePageTables();
  Table->FLoadCount = 0;
  Table->FLoadedCompletely = true;
  FStagedComplete = true;
  const std::size_t estimate = layout.DataRecordSize() > 0
                                   ? static_cast<std::size_t>(StreamSize / layout.DataRecordSize())
                                   : 0;
  FStaged.reserve(std::min<std::size_t>(estimate + estimate / 50, 1u << 22));
  inWindow(1, 0);
  r.ListBegin();
  for (;;) {
    // A record of version 230 on is one list; an older one is its fields' values.
    inWindow(1, 0);
    inWindow(0, records230 || r.Left() == 0 || *r.Pos() == vaNull ? 1 : static_cast<std::size_t>(count));
    if (r.EndOfList()) break;
    ReadRecord(Table, r, plan, count, records230, nullFlags);
    if (FStagedComplete == false) break;
    if (++ProgressCnt == 100) ProgressCnt = 0;
    if (ProgressCnt == 0 && StreamSize > 0) Table->Progress(static_cast<int>(streamPos() * 100 / StreamSize), mtpcLoad);
  }
  if (FStagedComplete) r.ListEnd();
}

[[gnu::always_inline]] inline void TvlxCustomBinaryStreamFormat::ReadRecord(TvlxCustomMemTable* Table,
                                                                            TValueCursor& r,
                                                                            const std::vector<TReadPlan>& plan,
                                                                            int count, bool records230,
                                                                            bool nullFlags) {
  TvlxCommon& layout = *FStagedLayout;
  {
    if (Table->FLoadLimit > 0 && FStagedLoadCount >= Table->FLoadLimit) {
      FStagedComplete = false;
      return;
    }
    PvlxRecord top = layout.AllocRecordInline();
    top->Flag = 1;
    if (const Int64 k = static_cast<Int64>(FStaged.size()); FUniqueBase + k < 0x7FFFFFFF) {
      top->RecordID = static_cast<std::int32_t>(FNumberBase + k);
      top->UniqueRecordID = static_cast<std::int32_t>(FUniqueBase + k);
      top->TransactionLevel = FStagedTransactionLevel;
    }
    FStaged.push_back(top);
    // The record is read through a copy of the cursor that nothing else can reach, so that its place
    // stays in a register while values are stored; the rare steps that take the cursor itself are
    // handed it and the copy goes on where they left it.
    TValueCursor c = r;
    try {
      if (records230) c.ListBegin();
      PvlxRecord cur = top;
      const TReadPlan* const plans = plan.data();
      for (;;) {
        if (records230) {
          const Int64 status = c.Int64Value();
          if (status < usUnmodified || status > usDeleted) throw EReadError(String(u"Invalid property value"), TFailureKind::fkDamaged);
          cur->UpdateStatus = static_cast<Byte>(status);
        }
        for (int i = 0; i < count; ++i) {
          const TReadPlan& p = plans[i];
          const bool isNull = nullFlags && c.Boolean();
          if (p.Target < 0) {
            if (!isNull) {
              r.Rewind(c.Pos());
              SkipValue(r, p.SkipType, FileVersion);
              c.Rewind(r.Pos());
            }
            continue;
          }
          if (!isNull && !ReadFast(c, p, cur)) {
            r.Rewind(c.Pos());
            ReadValue(r, p, cur, i);
            c.Rewind(r.Pos());
          }
        }
        if (!records230 || c.EndOfList()) break;
        PvlxRecord older = layout._InternalAllocRecord();
        cur->PrevRecordVersion = older;
        cur = older;
      }
      // The list's end, found just above.
      if (records230) c.Rewind(c.Pos() + 1);
    } catch (...) {
      // A failing record leaves the cursor after the last value read, as the stream's reader is left.
      r.Rewind(c.Pos());
      throw;
    }
    r.Rewind(c.Pos());
    if (top->UpdateStatus == usDeleted) ++FStagedDeleted;
    ++FStagedLoadCount;
  }
}

void TvlxCustomBinaryStreamFormat::CommitLoad(TvlxCustomMemTable* Table) {
  TvlxCommon* target = Table->Common();
  const bool keepsStructure = Restructuring() && KeepsStructure(Table);
  // Nothing may fail once the table starts changing: a unique index the records would break is found
  // here, while the table still holds what it held.
  CheckUniqueAfterLoad(Table, keepsStructure);
  // Records that replace the table's: the old ones go now that the load is good.
  if (FReplaceRecords && !Restructuring() && Table->Active()) target->EmptyTables();
  if (keepsStructure) {
    // The same structure: the table stays open and only its records go; each field takes what the
    // definitions say, as a rebuilt field would.
    target->EmptyTables();
    Table->ResetAutoInc();
    for (std::size_t i = 0; i < FDefs.size(); ++i) {
      const TStagedDef& d = FDefs[i];
      TField* f = Table->Fields()[static_cast<int>(i)];
      f->SetDisplayLabel(d.DisplayName != d.Name ? d.DisplayName : String());
      f->SetReadOnly(d.ReadOnly);
      f->SetDisplayWidth(std::max(d.DisplayWidth, 0));
      f->SetDefaultExpression(d.DefaultExpression);
    }
  } else if (Restructuring()) {
    // The new structure replaces the old: the store is emptied by the close.
    Table->Close();
    Table->FieldDefs().Clear();
    Table->DeleteTable();
    for (const TStagedDef& d : FDefs) Table->FieldDefs().Add(d.Name, d.DataType, d.Size, d.Required);
    if (InitIndexDef) {
      Table->IndexDefs().Clear();
      for (const TStagedIndexDef& x : FIndexDefs) Table->IndexDefs().Add(x.Name, x.Fields, x.Options);
    }
    Table->Open();
    // By name: an object definition has no field of its own in the table's flat view.
    for (const TStagedDef& d : FDefs) {
      TField* f = Table->FindField(d.Name);
      if (f == nullptr) continue;
      if (d.DisplayName != d.Name) f->SetDisplayLabel(d.DisplayName);
      f->SetReadOnly(d.ReadOnly);
      if (d.DisplayWidth > 0) f->SetDisplayWidth(d.DisplayWidth);
      f->SetDefaultExpression(d.DefaultExpression);
    }
  }
  // Staged blocks apart from the table's: an empty table takes the staged table whole, else values are
  // copied across.
  if (&FStagedLayout->Blocks() != &target->Blocks() && target->Blocks().Empty()) {
    target->Blocks().Swap(FStagedLayout->Blocks());
    FStagedLayout->RetargetBlocks(target->Blocks());
  }
  TvlxBlockTable& stagedBlocks = FStagedLayout->Blocks();
  const bool sameBlocks = &stagedBlocks == &target->Blocks();
  const bool adopt = sameBlocks && (FStagedLayout == target || target->SameLayout(*FStagedLayout));
  std::vector<PvlxRecord> staged = std::move(FStaged);
  FStaged.clear();
  // The store's lock is taken once for the whole hand-over (each append then only re-enters it), but
  // never held across a load callback.
  struct TMaybeLock {
    TvlxCommon* C;
    explicit TMaybeLock(TvlxCommon* c) : C(c) {
      if (C) C->Lock();
    }
    ~TMaybeLock() {
      if (C) C->Unlock();
    }
    TMaybeLock(const TMaybeLock&) = delete;
    TMaybeLock& operator=(const TMaybeLock&) = delete;
  } lock(Table->OnLoadRecord || Table->OnLoadField ? nullptr : target);
  // Numbered as the store numbers them, in the store's memory, heard by no callback: taken whole.
  const bool whole = adopt && !Table->OnLoadRecord && !Table->OnLoadField && !target->EnableVersioning() &&
                     target->DeletedRecordCount() == 0 && target->RecordCount() == FNumberBase &&
                     target->NextRecordID() == FNumberBase && target->NextUniqueRecordID() == FUniqueBase &&
                     FUniqueBase + static_cast<Int64>(staged.size()) < 0x7FFFFFFF &&
                     target->TransactionLevel() == FStagedTransactionLevel;
  if (whole) {
    target->SetDeletedCount(target->DeletedCount() + FStagedDeleted);
    Table->FLoadCount += static_cast<int>(staged.size());
    target->AdoptNumberedRecords(staged);
  } else {
    target->ReserveRecords(static_cast<std::size_t>(target->RecordCount()) + staged.size());
  }
  for (std::size_t k = 0; k < staged.size(); ++k) {
    PvlxRecord rec = staged[k];
    if (!adopt) {
      // The table laid its fields out differently (a setup callback, calculated fields): move each
      // value into a record of the table's layout.
      PvlxRecord moved = target->_InternalAllocRecord();
      for (int i = 0; i < std::min(target->FieldCount(), FStagedLayout->FieldCount()); ++i) {
        const Byte* s = rec->Data() + FStagedLayout->FieldOffset(i);
        Byte* d = moved->Data() + target->FieldOffset(i);
        const bool sv = FStagedLayout->IsVarLength(i), dv = target->IsVarLength(i);
        const TvlxLayoutField& lf = target->LayoutField(i);
        const std::size_t size = static_cast<std::size_t>(TvlxCommon::ValueBytes(lf.DataType, lf.Size));
        d[0] = s[0];
        if (sv && dv && sameBlocks) {
          std::memcpy(d + 1, s + 1, 4);
          StoreU32(const_cast<Byte*>(s) + 1, 0);
        } else if (sv && dv) {
          const std::uint32_t h = LoadU32(s + 1);
          if (h) StoreU32(d + 1, target->Blocks().AllocCopy(stagedBlocks.Bytes(h), stagedBlocks.Length(h)));
        } else if (!sv && !dv) {
          std::memcpy(d + 1, s + 1, size);
        } else if (sv) {
          const std::uint32_t h = LoadU32(s + 1);
          if (h) std::memcpy(d + 1, stagedBlocks.Bytes(h), std::min<std::size_t>(size, stagedBlocks.Length(h)));
        } else if (s[0]) {
          StoreU32(d + 1, target->Blocks().AllocCopy(s + 1, static_cast<std::uint32_t>(size)));
        }
      }
      moved->UpdateStatus = rec->UpdateStatus;
      moved->PrevRecordVersion = nullptr;
      rec->Flag |= 1;
      FStagedLayout->_InternalFreeRecord(rec, true, true);
      rec = moved;
    }
    rec->Flag = 0;
    rec->TransactionLevel = target->TransactionLevel();
    if (OnLoadRecordAccepted(Table, rec)) {
      bool lastNumber;
      // A versioning store marks what it appends as inserted; a loaded record keeps the status it was
      // saved with (a deleted one stays deleted, as the deleted count says).
      const Byte status = rec->UpdateStatus;
      try {
        lastNumber = target->AppendRecord(rec);
        rec->UpdateStatus = status;
      } catch (...) {
        rec->Flag |= 1;
        target->_InternalFreeRecord(rec, true, true);
        for (std::size_t rest = k + 1; rest < staged.size(); ++rest) {
          staged[rest]->Flag |= 1;
          FStagedLayout->_InternalFreeRecord(staged[rest], true, true);
        }
        throw;
      }
      if (lastNumber) {
        for (std::size_t rest = k + 1; rest < staged.size(); ++rest) {
          staged[rest]->Flag |= 1;
          FStagedLayout->_InternalFreeRecord(staged[rest], true, true);
        }
        if (rec->UpdateStatus == usDeleted) target->SetDeletedCount(target->DeletedCount() + 1);
        ++Table->FLoadCount;
        TvlxCommon::RaiseBookmarkCounter();
      }
    } else {
      rec->Flag |= 1;
      target->_InternalFreeRecord(rec, true, true);
      continue;
    }
    if (rec->UpdateStatus == usDeleted) target->SetDeletedCount(target->DeletedCount() + 1);
    ++Table->FLoadCount;
  }
  if (FHasAutoInc && FStagedAutoIncMax > target->AutoIncMax()) target->SetAutoIncMax(FStagedAutoIncMax);
  Table->FLoadedCompletely = FStagedComplete;
  // The list's room serves the next load's staging.
  staged.clear();
  if (staged.capacity() > FStaged.capacity()) FStaged.swap(staged);
  FStaging.reset();
  // The blocks the load left behind give their chunks and handle pages back to the store's reserve,
  // where the next load's staging finds them.
  FStagingBlocks.reset();
  FStagedLayout = nullptr;
}

bool TvlxCustomBinaryStreamFormat::OnLoadRecordAccepted(TvlxCustomMemTable* Table, PvlxRecord Record) {
  if (!Table->OnLoadRecord && !Table->OnLoadField) return true;
  TvlxCustomMemTable::TOverrideBuffer over(*Table, Record);
  // The record's fields are heard once it is staged whole: the table's fields read it through the
  // override buffer.
  if (Table->OnLoadField)
    for (std::size_t i = 0; i < LoadFields.size(); ++i) {
      const int j = LoadFields[i];
      if (j < 0) continue;
      TField* f = Restructuring() ? (static_cast<std::size_t>(j) < FDefs.size() ? Table->FindField(FDefs[static_cast<std::size_t>(j)].Name) : nullptr)
                                  : (j < Table->FieldCount() ? Table->Fields()[j] : nullptr);
      if (f != nullptr) Table->OnLoadField(*Table, f->Index(), f);
    }
  if (!Table->OnLoadRecord) return true;
  bool accept = true;
  Table->OnLoadRecord(*Table, accept);
  return accept;
}

void TvlxCustomBinaryStreamFormat::DiscardLoad(TvlxCustomMemTable*) { FreeStaged(); }

void TvlxCustomBinaryStreamFormat::FinishLoad(TvlxCustomMemTable* Table, bool Succeeded) {
  Reader.reset();
  Table->SetOverrideActiveRecordBuffer(nullptr);
  FreeStaged();
  TvlxCustomStreamFormat::FinishLoad(Table, Succeeded);
}

