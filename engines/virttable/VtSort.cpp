/*
 * Orders and matches field values for the in-memory record set. It offers three-way comparisons of
 * two stored records, of a stored field against a variant key, and of a prepared key against a
 * field, each giving a sign. TMemData keeps its item list in the order of the parsed
 * IndexFieldNames columns. CompareItemRecords drives the binary insert of new rows, the full
 * stable sort and the single-row move after an edit, and a saved list position lets an empty index
 * restore the earlier order. Inserts and moves among numbered rows do not renumber; they move a
 * watermark so that row numbers from that point on are stale. Wide text comparisons share
 * thread-local UTF-16 buffers, so a buffer's content is only good until the next comparison on
 * that thread.
 */
#include "engines/virttable/VtSort.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engines/virttable/VtParser.h"
#include "engines/virttable/VtTimeStamp.h"
#include "platform/db/DataSet.h"
#include "platform/rtl/Extended.h"
#include "platform/rtl/SysUtils.h"
#include "platform/sys/CodePage.h"
#include "platform/sys/Collation.h"

namespace vt {

namespace {

// Three-way result from operator< alone: -1, 0 or 1; a float NaN against anything gives 0, since
// neither side is less.
template <class T>
int Cmp(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

constexpr double kDateTolerance = 1.15e-8;

// Differences below kDateTolerance give 0, otherwise the plain order: 1.0 against 1.0 + 1e-8 is 0,
// while 1.0 against 1.1 is -1.
int CmpDate(double a, double b) {
  if (std::fabs(a - b) < kDateTolerance) return 0;
  return a < b ? -1 : 1;
}

// String-sort mode is always set, and case is ignored only with coCaseInsensitive; other option
// bits have no effect on the collation.
std::uint32_t CollationFlags(unsigned Options) {
  return sys::SORT_STRINGSORT | ((Options & coCaseInsensitive) ? sys::NORM_IGNORECASE : 0u);
}

// A text slot as a view: 8-bit texts in place; UTF-16 texts copied (slots are packed, so not aligned)
// into a buffer the caller keeps and reuses.
std::string_view AnsiView(const TData& D, const TFieldDesc& F, const Byte* Rec) {
  // Fixed dtString values sit in the record slot itself; other 8-bit text slots hold a 32-bit
  // string-heap handle whose data may be null, which gives an empty view.
  const Byte* slot = Rec + F.Offset;
  const char* s = F.DataType() == dtString ? reinterpret_cast<const char*>(slot)
                                           : reinterpret_cast<const char*>(D.StringHeap().Data(LoadSlot<std::uint32_t>(slot)));
  if (!s) return {};
  // The length stops at the first NUL or at the limit, which is the slot size in place or the
  // declared length plus one on the heap. Trailing bytes at or below 32 are then dropped when the
  // table trims that kind of field (fixed or variable), so "ab  " becomes "ab".
  std::size_t n = ::strnlen(s, F.DataType() == dtString ? static_cast<std::size_t>(F.Size) : F.Length + 1u);
  if (F.Fixed ? D.TrimFixedChar : D.TrimVarChar)
    while (n > 0 && static_cast<unsigned char>(s[n - 1]) <= 32) --n;
  return {s, n};
}

// Out is cleared first, so a null heap value leaves it empty.
void WideInto(const TData& D, const TFieldDesc& F, const Byte* Rec, std::u16string& Out) {
  Out.clear();
  const Byte* slot = Rec + F.Offset;
  const Byte* p = F.DataType() == dtWideString ? slot : D.StringHeap().Data(LoadSlot<std::uint32_t>(slot));
  if (!p) return;
  const std::size_t limit = F.DataType() == dtWideString ? F.Length : SIZE_MAX;
  for (std::size_t i = 0; i < limit; ++i) {
    // Each character is built little-endian from two bytes, which reads packed, unaligned slots.
    // In-place texts stop at F.Length characters or a NUL, heap texts only at a NUL.
    const char16_t c = static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8));
    if (!c) break;
    Out.push_back(c);
  }
  if (F.Fixed ? D.TrimFixedChar : D.TrimVarChar)
    while (!Out.empty() && Out.back() <= 32) Out.pop_back();
}

// With partial options A is the key and B the field. coPartialCompare gives 0 when A occurs
// anywhere in B and 1 otherwise, so it never gives -1, and an empty A always matches. coPartialKey
// gives 0 when A is a prefix of B, 1 when A is longer, else the memcmp sign. Otherwise the order
// is by bytes and then by length, so "ab" comes before "abc".
int CompareBytes(const Byte* A, std::size_t LenA, const Byte* B, std::size_t LenB, unsigned Options) {
  if (Options & coPartialCompare) {
    if (LenA > LenB) return 1;
    if (LenA == 0) return 0;
    return std::search(B, B + LenB, A, A + LenA) != B + LenB ? 0 : 1;
  }
  if (Options & coPartialKey) {
    if (LenA > LenB) return 1;
    const int c = LenA ? std::memcmp(A, B, LenA) : 0;
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  const std::size_t n = std::min(LenA, LenB);
  const int c = n ? std::memcmp(A, B, n) : 0;
  if (c) return c < 0 ? -1 : 1;
  return Cmp(LenA, LenB);
}

// dtBytes uses F.Length bytes in place, and dtVarBytes keeps a 16-bit length before its data in
// the slot. Other types hold a string-heap handle whose data starts with the same 16-bit length. A
// missing heap value gives null with length 0, which CompareBytes treats as empty.
std::pair<const Byte*, std::size_t> BytesOf(const TData& D, const TFieldDesc& F, const Byte* Rec) {
  const Byte* slot = Rec + F.Offset;
  switch (F.DataType()) {
    case dtBytes: return {slot, F.Length};
    case dtVarBytes: return {slot + 2, LoadSlot<Word>(slot)};
    default: {
      const Byte* p = D.StringHeap().Data(LoadSlot<std::uint32_t>(slot));
      return p ? std::pair<const Byte*, std::size_t>{p + 2, LoadSlot<Word>(p)} : std::pair<const Byte*, std::size_t>{nullptr, 0};
    }
  }
}

// A range test, so it relies on the text type codes from dtString to dtExtWideString being
// consecutive; any code numbered between them counts as text too.
bool IsTextCode(Word t) { return t >= dtString && t <= dtExtWideString; }

// Per-thread buffers whose capacity is reused across comparisons. CompareRecordFields fills both;
// CompareValues and CompareKey refill tWideB, so no view into tWideB may be held across another
// comparison on the same thread.
thread_local std::u16string tWideA, tWideB;

}  // namespace

// Case-sensitive and any other sort type give 0, the case-sensitive locale collation.
unsigned GetSortOptions(const TSortColumn& Column) {
  switch (Column.SortType) {
    case stCaseInsensitive: return coCaseInsensitive;
    case stBinary: return coOrdinalCompare;
    default: return 0;
  }
}

// coOrdinalCompare orders by bytes, then by length. Otherwise an empty side decides by length
// alone (empty first, two empties equal) and never reaches the collation. The collation's 1, 2 or
// 3 minus 2 gives -1, 0 or 1.
int CompareAnsiStr(std::string_view S1, std::string_view S2, unsigned Options) {
  if (Options & coOrdinalCompare) {
    const std::size_t n = std::min(S1.size(), S2.size());
    const int c = n ? std::memcmp(S1.data(), S2.data(), n) : 0;
    if (c) return c < 0 ? -1 : 1;
    return Cmp(S1.size(), S2.size());
  }
  if (S1.empty() || S2.empty()) return Cmp(S1.size(), S2.size());
  return sys::CompareStringA(sys::LOCALE_USER_DEFAULT, CollationFlags(Options), S1.data(), static_cast<int>(S1.size()),
                             S2.data(), static_cast<int>(S2.size())) - 2;
}

// The ordinal path orders by UTF-16 code units; the locale path follows CompareAnsiStr.
int CompareWideStr(std::u16string_view S1, std::u16string_view S2, unsigned Options) {
  if (Options & coOrdinalCompare) {
    const int c = S1.compare(S2);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  if (S1.empty() || S2.empty()) return Cmp(S1.size(), S2.size());
  return sys::CompareStringW(sys::LOCALE_USER_DEFAULT, CollationFlags(Options), S1, S2) - 2;
}

// Sub is the key and Str the field text. Partial compare gives 0 when Sub occurs in Str and 1
// otherwise, upper-casing both when case is ignored; it never gives -1.
int MatchWideStr(std::u16string_view Sub, std::u16string_view Str, unsigned Options) {
  if (Options & coPartialCompare) {
    if (Options & coCaseInsensitive) return AnsiUpperCase(Str).find(AnsiUpperCase(Sub)) != String::npos ? 0 : 1;
    return Str.find(Sub) != std::u16string_view::npos ? 0 : 1;
  }
  if (Options & coPartialKey) {
    // A field shorter than the key gives 1. Otherwise the field is cut to the key's length and
    // compared under the remaining options, so key "Ab" against field "Abc" compares "Ab" with
    // "Ab" and gives 0. An empty key leaves the field uncut.
    if (Str.size() < Sub.size()) return 1;
    if (!Sub.empty()) Str = Str.substr(0, Sub.size());
  }
  return CompareWideStr(Sub, Str, Options);
}

// Nulls are not looked at here; CompareItemRecords settles them before calling.
int CompareRecordFields(const TData& D, const TFieldDesc& F, const Byte* RecA, const Byte* RecB, unsigned Options) {
  const Byte* a = RecA + F.Offset;
  const Byte* b = RecB + F.Offset;
  switch (F.DataType()) {
    case dtString: case dtExtString:
      return CompareAnsiStr(AnsiView(D, F, RecA), AnsiView(D, F, RecB), Options);
    case dtWideString: case dtExtWideString:
      WideInto(D, F, RecA, tWideA);
      WideInto(D, F, RecB, tWideB);
      return CompareWideStr(tWideA, tWideB, Options);
    // Int8 bytes are read as signed, so negative values sort first.
    case dtInt8: return Cmp(static_cast<signed char>(a[0]), static_cast<signed char>(b[0]));
    case dtInt16: return Cmp(LoadSlot<std::int16_t>(a), LoadSlot<std::int16_t>(b));
    case dtInt32: return Cmp(LoadSlot<std::int32_t>(a), LoadSlot<std::int32_t>(b));
    case dtInt64: return Cmp(LoadSlot<std::int64_t>(a), LoadSlot<std::int64_t>(b));
    case dtUInt8: return Cmp(a[0], b[0]);
    case dtUInt16: return Cmp(LoadSlot<std::uint16_t>(a), LoadSlot<std::uint16_t>(b));
    case dtUInt32: return Cmp(LoadSlot<std::uint32_t>(a), LoadSlot<std::uint32_t>(b));
    case dtUInt64: return Cmp(LoadSlot<std::uint64_t>(a), LoadSlot<std::uint64_t>(b));
    case dtSingle: return Cmp(LoadSlot<float>(a), LoadSlot<float>(b));
    case dtFloat: case dtCurrency: return Cmp(LoadSlot<double>(a), LoadSlot<double>(b));
    case dtExtended: {
      TExtended80Rec x, y;
      std::memcpy(&x, a, sizeof x);
      std::memcpy(&y, b, sizeof y);
      // Extended values are compared after conversion to double, so values that differ only beyond
      // double precision compare equal.
      return Cmp(ExtendedToDouble(x), ExtendedToDouble(y));
    }
    // BCD slots are compared as raw signed 64-bit integers.
    case dtBCD: return Cmp(LoadSlot<std::int64_t>(a), LoadSlot<std::int64_t>(b));
    case dtDate: case dtTime: case dtDateTime: return CmpDate(LoadSlot<double>(a), LoadSlot<double>(b));
    case dtSQLTimeStamp: return CompareSQLTimeStamps(LoadSlot<TSQLTimeStamp>(a), LoadSlot<TSQLTimeStamp>(b));
    case dtSQLTimeStampOffset: {
      const int c = CompareSQLTimeStampOffsets(LoadSlot<TSQLTimeStampOffset>(a), LoadSlot<TSQLTimeStampOffset>(b));
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    // Any non-zero 16-bit word counts as true; false sorts before true.
    case dtBoolean: return Cmp(LoadSlot<Word>(a) != 0, LoadSlot<Word>(b) != 0);
    case dtBytes: case dtVarBytes: case dtExtVarBytes: {
      const auto x = BytesOf(D, F, RecA);
      const auto y = BytesOf(D, F, RecB);
      return CompareBytes(x.first, x.second, y.first, y.second, Options);
    }
    // GUID text is read up to 38 characters or a NUL and is always compared ignoring case.
    case dtGuid:
      return CompareAnsiStr(std::string_view(reinterpret_cast<const char*>(a), ::strnlen(reinterpret_cast<const char*>(a), 38)),
                            std::string_view(reinterpret_cast<const char*>(b), ::strnlen(reinterpret_cast<const char*>(b), 38)),
                            Options | coCaseInsensitive);
    default: {
      // Blobs, FMTBCD and variants: through their dynamic values.
      const Variant x = D.GetDataAsVariant(a, F, false);
      const Variant y = D.GetDataAsVariant(b, F, false);
      // A null value sorts before a non-null one, and two nulls are equal. A string on either
      // side, or any blob, is compared as text under the caller's options. Otherwise
      // VarCompareValue decides, and a pair it cannot order falls back to the variant type codes
      // so the order stays defined.
      if (VarIsNull(x) || VarIsNull(y)) return Cmp(!VarIsNull(x), !VarIsNull(y));
      if (VarIsStr(x) || VarIsStr(y) || F.IsBlob())
        return CompareWideStr(VarToStr(x), VarToStr(y), Options);
      switch (VarCompareValue(x, y)) {
        case vrLessThan: return -1;
        case vrGreaterThan: return 1;
        case vrEqual: return 0;
        default: return Cmp(static_cast<int>(VarType(x)), static_cast<int>(VarType(y)));
      }
    }
  }
}

// Gives the sign of the variant key against the field of Rec. A string key, or a text, blob or
// GUID field, takes the text path through MatchWideStr, so the partial options apply; other cases
// compare natively in the switch below.
int CompareValues(const TData& D, const Variant& Value, const TFieldDesc& F, const Byte* Rec, unsigned Options) {
  const Byte* slot = Rec + F.Offset;
  const Word t = F.DataType();
  if (VarIsStr(Value) || IsTextCode(t) || F.IsBlob() || t == dtGuid) {
    // Byte fields compare bytes: a byte-array key by its elements, any other key by its 8-bit
    // text.
    if (t == dtBytes || t == dtVarBytes || t == dtExtVarBytes) {
      const auto y = BytesOf(D, F, Rec);
      if (VarIsByteArray(Value)) {
        const std::vector<Byte> key = VarToBytes(Value);
        return CompareBytes(key.data(), key.size(), y.first, y.second, Options);
      }
      const AnsiString key = Value.AsAnsiString();
      return CompareBytes(reinterpret_cast<const Byte*>(key.data()), key.size(), y.first, y.second, Options);
    }
    // The field is turned into UTF-16 text. 8-bit text goes through an AnsiString variant, and
    // timestamps use the current format settings, showing fractions only when present. Booleans
    // become True/False, and the rest go through their variant value.
    String fieldText;
    if (t == dtString || t == dtExtString) {
      const std::string_view v = AnsiView(D, F, Rec);
      fieldText = VarToStr(VarFromAnsi(AnsiString(v)));
    } else if (t == dtWideString || t == dtExtWideString) {
      WideInto(D, F, Rec, tWideB);
      fieldText = tWideB;
    } else if (t == dtSQLTimeStamp) {
      const TSQLTimeStamp ts = LoadSlot<TSQLTimeStamp>(slot);
      fieldText = FormatSQLTimeStamp(ts.Fractions ? u"ddddd tt.zzz" : u"ddddd tt", ts, FormatSettings());
    } else if (t == dtSQLTimeStampOffset) {
      fieldText = SQLTimeStampOffsetToText(LoadSlot<TSQLTimeStampOffset>(slot), u"", FormatSettings());
    } else if (t == dtBoolean) {
      fieldText = LoadSlot<Word>(slot) ? u"True" : u"False";
    } else {
      const Variant fv = D.GetDataAsVariant(slot, F, false);
      // An array value has no text form, so the comparison raises.
      if (VarIsArray(fv)) throw EConvertError(u"Cannot convert type");
      fieldText = VarToStr(fv);
    }
    String key = VarToStr(Value);
    unsigned opts = Options;
    // BCD, FMTBCD and GUID text is matched ignoring case.
    if (t == dtBCD || t == dtFMTBCD || t == dtGuid) opts |= coCaseInsensitive;
    // The key loses trailing blanks under the same rule that trimmed the field text, so key "ab "
    // matches a trimmed field "ab".
    if (IsTextCode(t) && (F.Fixed ? D.TrimFixedChar : D.TrimVarChar)) {
      while (!key.empty() && key.back() <= 32) key.pop_back();
    }
    return MatchWideStr(key, fieldText, opts);
  }
  switch (t) {
    case dtInt8: case dtInt16: case dtInt32: case dtInt64: case dtUInt8: case dtUInt16: case dtUInt32: {
      const Int64 f = IntegerSlotValue(t, slot);
      // An ordinal key other than UInt64 compares as Int64. UInt64 and non-ordinal keys go through
      // double, where very large values can round.
      if (VarIsOrdinal(Value) && VarType(Value) != varUInt64) return Cmp(static_cast<Int64>(VarAsType(Value, varInt64).VInt64()), f);
      const double v = VarAsType(Value, varDouble).VDouble();
      return Cmp(v, static_cast<double>(f));
    }
    case dtUInt64: {
      const UInt64 f = LoadSlot<std::uint64_t>(slot);
      // Only a UInt64 key compares exactly; any other goes through double.
      if (VarType(Value) == varUInt64) return Cmp(Value.VUInt64(), f);
      return Cmp(VarAsType(Value, varDouble).VDouble(), static_cast<double>(f));
    }
    case dtDate: case dtTime: case dtDateTime:
      return CmpDate(VarAsType(Value, varDate).VDate(), LoadSlot<double>(slot));
    case dtBoolean: {
      const bool v = VarAsType(Value, varBoolean).VBoolean();
      return Cmp(v, LoadSlot<Word>(slot) != 0);
    }
    case dtSQLTimeStamp:
      return CompareSQLTimeStamps(VarIsSQLTimeStamp(Value) ? Value.VSQLTimeStamp()
                                                           : DateTimeToSQLTimeStamp(VarAsType(Value, varDate).VDate()),
                                  LoadSlot<TSQLTimeStamp>(slot));
    case dtSQLTimeStampOffset: {
      const TSQLTimeStampOffset v = VarIsSQLTimeStampOffset(Value)
                                        ? Value.VSQLTimeStampOffset()
                                        : DateTimeToSQLTimeStampOffset(VarAsType(Value, varDate).VDate());
      const int c = CompareSQLTimeStampOffsets(v, LoadSlot<TSQLTimeStampOffset>(slot));
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    default: {
      const Variant fv = D.GetDataAsVariant(slot, F, false);
      // A null field makes the key sort after it.
      if (VarIsNull(fv)) return 1;
      switch (VarCompareValue(Value, fv)) {
        case vrLessThan: return -1;
        case vrGreaterThan: return 1;
        case vrEqual: return 0;
        default: return Cmp(static_cast<int>(VarType(Value)), static_cast<int>(VarType(fv)));
      }
    }
  }
}

// Converts a key once so CompareKey can reuse it for many rows; Kind records which fast path
// applies. Null and Empty keys stop at IsNull without any conversion.
TPreparedKey PrepareKey(const TData& D, const Variant& Value, const TFieldDesc& F) {
  TPreparedKey k;
  k.Value = Value;
  k.IsNull = VarIsNull(Value) || VarIsEmpty(Value);
  if (k.IsNull) return k;
  const Word t = F.DataType();
  try {
    // For text fields the key's text is trimmed by the field's rule once here, where CompareValues
    // trims it on every call.
    if (IsTextCode(t)) {
      k.Text = VarToStr(Value);
      if (F.Fixed ? D.TrimFixedChar : D.TrimVarChar)
        while (!k.Text.empty() && k.Text.back() <= 32) k.Text.pop_back();
      k.Kind = TPreparedKey::pkText;
      return k;
    }
    // A string key against a non-text field keeps the default kind, so CompareKey passes it to
    // CompareValues, which matches it against the field's text.
    if (VarIsStr(Value)) return k;  // compared with the field's text
    switch (t) {
      // Same split as CompareValues: ordinal non-UInt64 keys become Int64, others double. UInt64
      // fields, timestamps and all other types keep the default kind.
      case dtInt8: case dtInt16: case dtInt32: case dtInt64: case dtUInt8: case dtUInt16: case dtUInt32:
        if (VarIsOrdinal(Value) && VarType(Value) != varUInt64) {
          k.I = VarAsType(Value, varInt64).VInt64();
          k.Kind = TPreparedKey::pkInteger;
        } else {
          k.D = VarAsType(Value, varDouble).VDouble();
          k.Kind = TPreparedKey::pkFloat;
        }
        break;
      case dtDate: case dtTime: case dtDateTime:
        k.D = VarAsType(Value, varDate).VDate();
        k.Kind = TPreparedKey::pkDate;
        break;
      case dtBoolean:
        k.B = VarAsType(Value, varBoolean).VBoolean();
        k.Kind = TPreparedKey::pkBoolean;
        break;
      default: break;
    }
  } catch (const Exception&) {
    // A failed conversion is not raised here. pkGeneral sends the key to CompareValues, which
    // repeats the conversion on each comparison and raises there.
    k.Kind = TPreparedKey::pkGeneral;  // the general way raises as it always did
  }
  return k;
}

// Prepared-key form of CompareValues with the same sign convention; Key.IsNull is not consulted.
int CompareKey(const TData& D, const TPreparedKey& Key, const TFieldDesc& F, const Byte* Rec, unsigned Options) {
  const Byte* slot = Rec + F.Offset;
  switch (Key.Kind) {
    case TPreparedKey::pkText:
      // 8-bit field text is widened into tWideB, so the UTF-16 key is matched without a variant
      // round trip.
      if (F.DataType() == dtString || F.DataType() == dtExtString) sys::AnsiToUtf16(AnsiView(D, F, Rec), tWideB);
      else WideInto(D, F, Rec, tWideB);
      return MatchWideStr(Key.Text, tWideB, Options);
    case TPreparedKey::pkInteger:
    case TPreparedKey::pkFloat: {
      // Both integer kinds read the slot through IntegerSlotValue; pkFloat compares the double key
      // with the slot value converted to double.
      const Int64 f = IntegerSlotValue(F.DataType(), slot);
      return Key.Kind == TPreparedKey::pkInteger ? Cmp(Key.I, f) : Cmp(Key.D, static_cast<double>(f));
    }
    case TPreparedKey::pkDate: return CmpDate(Key.D, LoadSlot<double>(slot));
    case TPreparedKey::pkBoolean: return Cmp(Key.B, LoadSlot<Word>(slot) != 0);
    default: return CompareValues(D, Key.Value, F, Rec, Options);
  }
}

// ---- the sort order of TMemData ----

void TMemData::SetIndexFieldNames(const String& Value) {
  // An unchanged list does nothing, not even a re-sort. On a closed set without fields the text is
  // only stored, and InitFields parses it later. On an active set the new order is applied at
  // once.
  if (Value == FIndexFieldNames) return;
  FIndexFieldNames = Value;
  if (FFields.Count() == 0 && !FActive) return;
  ParseIndexFieldNames();
  if (FActive) SortItems();
}

// Entries are split by ';' or ','. Each is a name or a [bracketed name], followed by at most one
// of ASC/DESC and at most one of CIS/CS/BIN, in either order and any case. For example "Name DESC;
// [Order Date] CIS" gives two columns. FIndexFields is emptied first and assigned only at the end,
// so a failed parse leaves no sort columns.
void TMemData::ParseIndexFieldNames() {
  FIndexFields.clear();
  const String text = Trim(FIndexFieldNames);
  if (text.empty()) return;
  TBoolParser parser(text);
  // Keywords of the filter language (AND, NULL, ...) come back as keywords, so that one standing where
  // a name belongs is a malformed list, not a field of that name; brackets take any word as a name.
  parser.FQuotedString = true;
  std::vector<TSortColumn> columns;
  auto invalid = [] { throw Exception(u"Invalid IndexFieldNames format!"); };
  auto isSeparator = [&](int code) {
    return code == lxSymbol && (parser.Lexem() == u";" || parser.Lexem() == u",");
  };
  int code = parser.GetNextToken();
  while (code != lxEnd) {
    // Leading, trailing and doubled separators, as in "A;;B", are skipped.
    if (isSeparator(code)) {  // an empty entry
      code = parser.GetNextToken();
      continue;
    }
    String name;
    if (code == bpLeftSqBracket) {
      // Everything up to the closing bracket, blanks kept.
      parser.FOmitBlank = false;
      // Lexemes are joined in the order they come; reaching the end before the closing bracket
      // raises.
      for (code = parser.GetNextToken(); code != bpRightSqBracket; code = parser.GetNextToken()) {
        if (code == lxEnd) invalid();
        name += parser.Lexem();
      }
      parser.FOmitBlank = true;
    } else if (code == lxIdent || code == lxNumber || code == lxString) {
      name = parser.Lexem();
    } else {
      invalid();
    }
    // When no field has the whole name, one pair of quotes is stripped and the lookup repeated.
    // Single quotes need at least three characters, double quotes two, so "" looks up an empty
    // name.
    TFieldDesc* desc = FindField(name);
    if (!desc && name.size() >= 2 && ((name.front() == u'\'' && name.back() == u'\'' && name.size() >= 3) ||
                                      (name.front() == u'"' && name.back() == u'"')))
      desc = FindField(std::u16string_view(name).substr(1, name.size() - 2));
    if (!desc) throw Exception(u"Field " + name + u" not found");
    TSortColumn column;
    column.FieldDesc = desc;
    bool haveDirection = false, haveKind = false;
    // Modifiers are read while tokens are identifiers; the first other token must end the text or
    // be a separator.
    for (code = parser.GetNextToken(); code == lxIdent; code = parser.GetNextToken()) {
      const String m = UpperCase(parser.Lexem());
      if (m == u"ASC" || m == u"DESC") {
        if (haveDirection) invalid();
        haveDirection = true;
        column.DescendingOrder = m == u"DESC";
      } else if (m == u"CIS" || m == u"CS" || m == u"BIN") {
        if (haveKind) invalid();
        haveKind = true;
        column.SortType = m == u"CIS" ? stCaseInsensitive : (m == u"BIN" ? stBinary : stCaseSensitive);
      } else {
        invalid();
      }
    }
    columns.push_back(column);
    if (code == lxEnd) break;
    if (!isSeparator(code)) invalid();
    code = parser.GetNextToken();
  }
  FIndexFields = std::move(columns);
}

// Columns are compared in list order, and the first difference decides. A null sorts before any
// value, and two nulls tie. DESC flips the result, nulls included, and every result is normalized
// to -1 or 1.
int TMemData::CompareItemRecords(const Byte* RecBuf1, const Byte* RecBuf2) const {
  for (const TSortColumn& c : FIndexFields) {
    const TFieldDesc& f = *c.FieldDesc;
    const bool n1 = GetNull(f, RecBuf1), n2 = GetNull(f, RecBuf2);
    int r;
    if (n1 || n2) r = n1 == n2 ? 0 : (n1 ? -1 : 1);
    else r = CompareRecordFields(*this, f, RecBuf1, RecBuf2, GetSortOptions(c));
    if (r != 0) return c.DescendingOrder ? (r < 0 ? 1 : -1) : (r < 0 ? -1 : 1);
  }
  return 0;
}

// The vector mirrors the linked list and is rebuilt only when FListVersion has moved past the
// cached version; AddRecordSorted keeps it current itself.
const std::vector<TItemHeader*>& TMemData::ItemsInOrder() {
  if (FOrderCacheVersion != FListVersion) {
    FOrderCache.clear();
    FOrderCache.reserve(static_cast<std::size_t>(FRecordCount));
    for (TItemHeader* it = FFirst; it; it = it->Next) FOrderCache.push_back(it);
    FOrderCacheVersion = FListVersion;
  }
  return FOrderCache;
}

// Binary search over the cached order. For keys 1, 2, 2, 3 a new 2 gets index 3, just before the
// 3, so rows with equal keys stay in insertion order.
void TMemData::AddRecordSorted(const Byte* RecBuf) {
  const std::vector<TItemHeader*>& order = ItemsInOrder();
  // After the last row that does not sort after the new one.
  const auto at = std::upper_bound(order.begin(), order.end(), RecBuf, [this](const Byte* r, const TItemHeader* x) {
    return CompareItemRecords(r, x->Record()) < 0;
  });
  const std::size_t index = static_cast<std::size_t>(at - order.begin());
  TItemHeader* succ = at == order.end() ? nullptr : *at;
  TItemHeader* item = NewItem();
  LinkBefore(item, succ);
  // Appended at the end with every row numbered, the row takes the last number plus one. Placed
  // before a numbered row or the watermark row, it starts a stale range. Placed before a row past
  // the watermark, it lies past the watermark too and needs nothing.
  if (!succ && !FStale) {
    item->Order = item->Prev ? item->Prev->Order + 1 : 1;
    item->OrderValid = true;
  } else if (succ && (succ->OrderValid || succ == FStale)) {
    InvalidateFrom(item);
  }
  // The cache takes the item at the searched index and its version moves with the list's, so the
  // next insert does not rebuild it.
  FOrderCache.insert(FOrderCache.begin() + static_cast<std::ptrdiff_t>(index), item);
  FOrderCacheVersion = ++FListVersion;
  FCurrent = item;
  FBOF = FEOF = false;
  // The record bytes are copied only after placing; the search compared RecBuf itself.
  std::memcpy(item->Record(), RecBuf, static_cast<std::size_t>(FRecordSize));
  if (FHasBlobFields)
    for (const auto& d : FFields)
      if (d->IsBlob())
        if (TBlob* b = GetObject(*d, item->Record())) b->Commit();
  ++FRecordCount;
  if (CacheActive()) CacheInserted(item);
}

// Relinks the list in vector order, numbers every row from 1 and clears the watermark; the version
// bump retires the order cache.
void TMemData::RelinkItems(const std::vector<TItemHeader*>& Items) {
  ++FListVersion;
  TItemHeader* prev = nullptr;
  std::int32_t n = 0;
  for (TItemHeader* it : Items) {
    it->Prev = prev;
    if (prev) prev->Next = it;
    it->Order = ++n;
    it->OrderValid = true;
    prev = it;
  }
  if (prev) prev->Next = nullptr;
  FFirst = Items.empty() ? nullptr : Items.front();
  FLast = prev;
  FStale = nullptr;
}

// Nothing happens on an empty list, or with no columns and no saved order.
void TMemData::SortItems() {
  if ((FIndexFields.empty() && !FOrderSaved) || !FFirst) return;
  std::vector<TItemHeader*> items;
  items.reserve(static_cast<std::size_t>(FRecordCount));
  for (TItemHeader* it = FFirst; it; it = it->Next) items.push_back(it);
  if (!FIndexFields.empty()) {
    if (!FOrderSaved) {
      // The order to come back to is the list position now (the numbers may be stale).
      std::int32_t n = 0;
      for (TItemHeader* it : items) it->SavedOrder = ++n;
      FOrderSaved = true;
    }
    // stable_sort keeps the current list order among rows with equal keys.
    std::stable_sort(items.begin(), items.end(), [this](const TItemHeader* a, const TItemHeader* b) {
      return CompareItemRecords(a->Record(), b->Record()) < 0;
    });
  } else {
    // Rows from before the save by their saved position; rows made since come last, in list order.
    std::stable_sort(items.begin(), items.end(), [](const TItemHeader* a, const TItemHeader* b) {
      // SavedOrder 0 marks a row made since the save. Saved rows compare by number, and new rows
      // tie with each other, so stable_sort keeps them in list order.
      const bool pa = a->SavedOrder > 0, pb = b->SavedOrder > 0;
      if (pa != pb) return pa;
      return pa && a->SavedOrder < b->SavedOrder;
    });
    FOrderSaved = false;
  }
  RelinkItems(items);
}

// Direction is the sign of the new record against the old one, and the item already holds the new
// record. Walking backward stops at the first predecessor not after the item, so it lands after
// equal rows. Walking forward stops at the first successor not before it, so it lands before equal
// rows.
void TMemData::MoveItemToSortedPlace(int Direction) {
  if (FIndexFields.empty() || !FCurrent || Direction == 0) return;
  TItemHeader* item = FCurrent;
  // Find the new place first (the item that will follow it), then relink once.
  TItemHeader* succ;
  if (Direction < 0) {
    TItemHeader* at = item;
    while (at->Prev && CompareItemRecords(item->Record(), at->Prev->Record()) < 0) at = at->Prev;
    if (at == item) return;
    succ = at;
  } else {
    TItemHeader* at = item;
    while (at->Next && CompareItemRecords(item->Record(), at->Next->Record()) > 0) at = at->Next;
    if (at == item) return;
    succ = at->Next;
  }
  ++FListVersion;
  // Out of the list: the numbers after it go stale (as for a delete).
  if (item->OrderValid) InvalidateFrom(item->Next);
  else if (FStale == item) FStale = item->Next;
  if (item->Prev) item->Prev->Next = item->Next;
  else FFirst = item->Next;
  if (item->Next) item->Next->Prev = item->Prev;
  else FLast = item->Prev;
  // In again before succ (at the end without one): stale from there when that lies in numbered rows.
  item->OrderValid = false;
  LinkBefore(item, succ);
  // At the end of a fully numbered list, the item itself becomes the watermark.
  if (succ ? (succ->OrderValid || succ == FStale) : FStale == nullptr) InvalidateFrom(item);
}

}  // namespace vt
