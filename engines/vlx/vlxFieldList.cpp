/*
 * Builds ordered lists of fields with per-field option bits from a field-name text, and compares
 * two records field by field under such a list. TvlxFieldList keeps four parallel vectors (field,
 * options, data offset, field number) that grow together in steps of 20. FCount is the number of
 * used entries. FPrimaryCount is the count Build left, before other order fields were appended.
 * CompareRecords walks the leading entries of a list, reading each slot's null byte and value and
 * fetching variable-length values from the store's blocks. It hands each non-null pair to the
 * table's OnCompareFields handler or to CompareFieldValues; the first nonzero result or partial
 * mismatch decides.
 */
#include "engines/vlx/vlxFieldList.h"

#include <algorithm>
#include <cmath>

#include "engines/vlx/vlxMemTable.h"
#include "platform/rtl/Bcd.h"
#include "platform/rtl/Currency.h"
#include "platform/rtl/Extended.h"
#include "platform/rtl/SysUtils.h"
#include "platform/sys/CodePage.h"
#include "platform/sys/Collation.h"
#include "platform/sys/Unaligned.h"

using sys::LoadUnaligned;

namespace {

// The field types Build accepts as order fields; any other type makes Build raise "Can't index on
// field".
bool Orderable(TFieldType T) {
  switch (T) {
    case ftString: case ftSmallint: case ftInteger: case ftWord: case ftBoolean: case ftFloat: case ftCurrency:
    case ftBCD: case ftDate: case ftTime: case ftDateTime: case ftAutoInc: case ftFixedChar: case ftWideString:
    case ftLargeint: case ftADT: case ftArray: case ftGuid: case ftTimeStamp: case ftFMTBcd: case ftFixedWideChar:
    case ftWideMemo: case ftOraTimeStamp: case ftOraInterval: case ftLongWord: case ftShortint: case ftByte:
    case ftExtended: case ftSingle:
      return true;
    default:
      return false;
  }
}

// Only the locale-comparison flags come from here; Descending, Partial, IgnoreLocale, IgnoreNull
// and NullFirst are applied by the callers, not by the compare call.
std::uint32_t LocaleFlags(TvlxifoOptions O) {
  std::uint32_t f = 0;
  if (O & Bit(mtifoCaseInsensitive)) f |= sys::NORM_IGNORECASE;
  if (O & Bit(mtifoIgnoreNonSpace)) f |= sys::NORM_IGNORENONSPACE;
  if (O & Bit(mtifoIgnoreKanatype)) f |= sys::NORM_IGNOREKANATYPE;
  if (O & Bit(mtifoIgnoreSymbols)) f |= sys::NORM_IGNORESYMBOLS;
  if (O & Bit(mtifoIgnoreWidth)) f |= sys::NORM_IGNOREWIDTH;
  return f;
}

// Three-way result of -1, 0 or 1. For doubles, a NaN compares as 0 against anything, because both
// < and > are false.
template <class T>
int Cmp(T a, T b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}
// Length of a terminated text within Max units.
int TextLength8(const Byte* p, int Max) {
  int n = 0;
  while (n < Max && p[n] != 0) ++n;
  return n;
}
// A unit ends only when both of its bytes are zero; it is read byte by byte, so the pointer need
// not be aligned for char16_t. For example, bytes 41 00 00 00 with MaxUnits 2 give 1.
int TextLength16(const Byte* p, int MaxUnits) {
  int n = 0;
  while (n < MaxUnits && (p[2 * n] != 0 || p[2 * n + 1] != 0)) ++n;
  return n;
}

// In partial mode, a longer record text is cut to the key's length and FullCompare tells whether
// the lengths matched. For example, key "ab" against record "abc" compares "ab" with "ab", returns
// 0 and sets FullCompare false. A return code of 0 from the locale call is failure and raises; any
// other code, less 2, is used as the sign.
int CompareText8(const Byte* K, int KLen, const Byte* A, int ALen, int LocaleID, TvlxifoOptions O,
                 bool& FullCompare) {
  if (O & Bit(mtifoPartial)) {
    FullCompare = KLen == ALen;
    if (KLen != ALen) ALen = std::min(KLen, ALen);
  }
  const std::string_view k(reinterpret_cast<const char*>(K), static_cast<std::size_t>(KLen));
  const std::string_view a(reinterpret_cast<const char*>(A), static_cast<std::size_t>(ALen));
  // The IgnoreLocale branch can return any signed value; CompareFieldValues folds it to -1, 0 or
  // 1.
  if (O & Bit(mtifoIgnoreLocale)) {
    const std::u16string ku = sys::AnsiToUtf16(k), au = sys::AnsiToUtf16(a);
    return (O & Bit(mtifoCaseInsensitive)) ? CompareText(ku, au) : CompareStr(ku, au);
  }
  const int r = sys::CompareStringA(static_cast<sys::LCID>(LocaleID), LocaleFlags(O), k, a);
  if (r == 0) throw EMemTableInvalidLocale(String(vlxmsg::SInvalidLocale));
  return r - 2;
}

// Works the same as CompareText8 on two-byte units. With IgnoreLocale, a fixed locale id takes the
// place of the table's, and the other flags still apply.
int CompareText16(const Byte* K, int KLen, const Byte* A, int ALen, int LocaleID, TvlxifoOptions O,
                  bool& FullCompare) {
  if (O & Bit(mtifoPartial)) {
    FullCompare = KLen == ALen;
    if (KLen != ALen) ALen = std::min(KLen, ALen);
  }
  // Record bytes need not be aligned for char16_t: copy into strings first.
  std::u16string k(static_cast<std::size_t>(KLen), u'\0'), a(static_cast<std::size_t>(ALen), u'\0');
  if (KLen) std::memcpy(k.data(), K, 2 * static_cast<std::size_t>(KLen));
  if (ALen) std::memcpy(a.data(), A, 2 * static_cast<std::size_t>(ALen));
  const auto locale = static_cast<sys::LCID>((O & Bit(mtifoIgnoreLocale)) ? 1024 : LocaleID);
  const int r = sys::CompareStringW(locale, LocaleFlags(O), k, a);
  if (r == 0) throw EMemTableInvalidLocale(String(vlxmsg::SInvalidLocale));
  return r - 2;
}

}  // namespace

// ---- TvlxFieldList --------------------------------------------------------------------------------------

void TvlxFieldList::Clear() {
  FCount = 0;
  FPrimaryCount = 0;
  Fields.assign(20, nullptr);
  Options.assign(20, 0);
  FieldOfs.assign(20, 0);
  FieldNo.assign(20, 0);
}

void TvlxFieldList::Grow() {
  const std::size_t n = Fields.size() + 20;
  Fields.resize(n, nullptr);
  Options.resize(n, 0);
  FieldOfs.resize(n, 0);
  FieldNo.resize(n, 0);
}

// The field's data offset and field number are looked up once here, so a comparison never looks
// them up per record. Returns the new entry's position.
int TvlxFieldList::Add(TvlxCustomMemTable* ADataSet, TField* AField, TvlxifoOptions AValue) {
  if (static_cast<std::size_t>(FCount) >= Fields.size()) Grow();
  const auto i = static_cast<std::size_t>(FCount);
  Fields[i] = AField;
  Options[i] = AValue;
  FieldOfs[i] = ADataSet->Common()->GetFieldDataOffset(AField);
  FieldNo[i] = AField->FieldNo();
  return FCount++;
}

// Each entry may carry a ":letters" suffix. The letters, in upper case, are first tried as an
// aggregate option, then as an extract option. Only when neither gives a nonzero value is each
// letter mapped to a flag, so "Name:cd" gives case-insensitive and descending. With
// AAggregateFieldNaming, a nonzero aggregate or extract option renames the field before lookup.
// FPrimaryCount is set to everything Build added.
void TvlxFieldList::Build(TvlxCustomMemTable* ADataSet, const String& AFieldNames, bool AAggregateFieldNaming) {
  Clear();
  std::size_t pos = 0;
  while (pos < AFieldNames.size()) {
    String entry = ExtractFieldName(AFieldNames, pos);
    if (entry.empty()) continue;
    TvlxifoOptions opts = 0;
    const std::size_t colon = entry.find(u':');
    if (colon != String::npos) {
      const String letters = UpperCase(entry.substr(colon + 1));
      entry.resize(colon);
      opts = TvlxCustomMemTable::GetAggregateFieldOption(letters);
      if (opts == 0) opts = TvlxCustomMemTable::GetExtractFieldOption(letters);
      if (opts != 0 && AAggregateFieldNaming) entry = TvlxCustomMemTable::GetAggregateFieldName(entry, opts);
      const struct {
        char16_t c;
        TvlxifoOption o;
      } table[] = {{u'C', mtifoCaseInsensitive}, {u'D', mtifoDescending},     {u'N', mtifoIgnoreNull},
                   {u'P', mtifoPartial},         {u'L', mtifoIgnoreLocale},     {u'S', mtifoIgnoreNonSpace},
                   {u'K', mtifoIgnoreKanatype},  {u'I', mtifoIgnoreSymbols},    {u'W', mtifoIgnoreWidth}};
      // Letters are order-free and unknown ones are ignored: "CD", "DC" and "CXD" give the same
      // options.
      if (opts == 0)
        for (const auto& t : table)
          if (letters.find(t.c) != String::npos) opts |= Bit(t.o);
    }
    TField* f = ADataSet->FieldByName(entry);
    const TFieldKind k = f->FieldKind();
    // Only data, calculated, lookup and internal-calc fields of an orderable type pass.
    if ((k != fkData && k != fkCalculated && k != fkLookup && k != fkInternalCalc) || !Orderable(f->DataType()))
      DatabaseErrorFmt(u"Can't index on field %s", {f->DisplayName()});
    Add(ADataSet, f, opts);
  }
  FPrimaryCount = FCount;
}

// Matches by pointer identity, not by name; returns -1 when absent.
int TvlxFieldList::IndexOf(const TField* Item) const {
  for (int i = 0; i < FCount; ++i)
    if (Fields[static_cast<std::size_t>(i)] == Item) return i;
  return -1;
}

// Works by position, not by field: entry i's options are ORed into the other list's entry i, for
// the shorter list's count only.
void TvlxFieldList::MergeOptionsTo(TvlxFieldList& AFieldList) const {
  for (int i = 0; i < std::min(FCount, AFieldList.FCount); ++i)
    AFieldList.Options[static_cast<std::size_t>(i)] |= Options[static_cast<std::size_t>(i)];
}

// Appends the fields of AFieldList that this list lacks, with their options, after the existing
// ones, and leaves FPrimaryCount as it was. Own "B" with base "A;B" gives "B;A" with one primary
// field, so equal B values fall back to A's order.
void TvlxFieldList::DefineAdditionalOrderFields(TvlxCustomMemTable* ADataSet, const TvlxFieldList& AFieldList) {
  for (int i = 0; i < AFieldList.FCount; ++i) {
    TField* f = AFieldList.Fields[static_cast<std::size_t>(i)];
    if (IndexOf(f) < 0) Add(ADataSet, f, AFieldList.Options[static_cast<std::size_t>(i)]);
  }
}

// Every entry ends with the bit set exactly when its field is named in AFieldNames; the bit is
// cleared on all other entries.
void TvlxFieldList::SetOptions(TvlxCustomMemTable* ADataSet, TvlxifoOption AOption, const String& AFieldNames) {
  TvlxFieldList named;
  named.Build(ADataSet, AFieldNames);
  for (int i = 0; i < FCount; ++i) {
    auto& o = Options[static_cast<std::size_t>(i)];
    if (named.IndexOf(Fields[static_cast<std::size_t>(i)]) >= 0) o |= Bit(AOption);
    else o &= ~Bit(AOption);
  }
}

// Compares the first n fields of AList by identity, where n is AList's primary count when
// AOnlyPrimary is set. Of the option bits, only case-insensitivity is compared, and only with
// ASameCase. For example, "A;B;C" starts with "A;B".
bool TvlxFieldList::StartsWith(const TvlxFieldList& AList, bool ASameCase, bool AOnlyPrimary) const {
  const int n = AOnlyPrimary ? AList.FPrimaryCount : AList.FCount;
  if (FCount < n) return false;
  for (int i = 0; i < n; ++i) {
    const auto u = static_cast<std::size_t>(i);
    if (Fields[u] != AList.Fields[u]) return false;
    if (ASameCase && ((Options[u] ^ AList.Options[u]) & Bit(mtifoCaseInsensitive))) return false;
  }
  return true;
}

// Names are joined with ';' and no spaces.
String TvlxFieldList::GetAsString() const {
  String s;
  for (int i = 0; i < FCount; ++i) {
    if (i) s += u';';
    s += Fields[static_cast<std::size_t>(i)]->FieldName();
  }
  return s;
}

// ---- comparison -----------------------------------------------------------------------------------------

int ComparePCharExact(const char* A, const char* B) { return CompareStr(sys::AnsiToUtf16(A), sys::AnsiToUtf16(B)); }
int ComparePCharNoCase(const char* A, const char* B) { return CompareText(sys::AnsiToUtf16(A), sys::AnsiToUtf16(B)); }

// K and A point at the values, past the null byte. A negative length means the type's fixed size
// from ValueBytes. FullCompare stays true unless a partial text compare shortened a side. Types
// not listed return 0 before the descending flip.
int CompareFieldValues(const Byte* K, int KeyLength, const Byte* A, int ALength, TFieldType FieldType, int Size,
                       int LocaleID, TvlxifoOptions O, bool& FullCompare) {
  FullCompare = true;
  int r = 0;
  switch (FieldType) {
    case ftString: case ftFixedChar: case ftGuid: case ftOraInterval: case ftMemo: {
      // Memos are whole blocks; other texts end at their terminator within the value.
      const bool memo = FieldType == ftMemo;
      // Fixed texts end at their terminator within the value's bytes; memos use their whole block
      // length.
      const int kmax = KeyLength >= 0 ? KeyLength : TvlxCommon::ValueBytes(FieldType, Size);
      const int amax = ALength >= 0 ? ALength : TvlxCommon::ValueBytes(FieldType, Size);
      const int kl = memo ? kmax : TextLength8(K, kmax);
      const int al = memo ? amax : TextLength8(A, amax);
      r = CompareText8(K, kl, A, al, LocaleID, O, FullCompare);
      // Folds any signed difference from the IgnoreLocale compare to -1, 0 or 1.
      if (O & Bit(mtifoIgnoreLocale)) r = r < 0 ? -1 : (r > 0 ? 1 : 0);
      break;
    }
    case ftWideString: case ftFixedWideChar: case ftWideMemo: {
      const bool memo = FieldType == ftWideMemo;
      // Lengths arrive in bytes and are halved to two-byte units.
      const int kmax = (KeyLength >= 0 ? KeyLength : TvlxCommon::ValueBytes(FieldType, Size)) / 2;
      const int amax = (ALength >= 0 ? ALength : TvlxCommon::ValueBytes(FieldType, Size)) / 2;
      const int kl = memo ? kmax : TextLength16(K, kmax);
      const int al = memo ? amax : TextLength16(A, amax);
      r = CompareText16(K, kl, A, al, LocaleID, O, FullCompare);
      break;
    }
    case ftSmallint: r = Cmp(LoadUnaligned<std::int16_t>(K), LoadUnaligned<std::int16_t>(A)); break;
    case ftWord: r = Cmp(LoadUnaligned<std::uint16_t>(K), LoadUnaligned<std::uint16_t>(A)); break;
    // Only zero and nonzero are told apart, so false sorts below true.
    case ftBoolean: r = Cmp(LoadUnaligned<std::uint16_t>(K) != 0, LoadUnaligned<std::uint16_t>(A) != 0); break;
    case ftInteger: case ftAutoInc: case ftShortint: case ftByte: case ftDate: case ftTime:
      r = Cmp(LoadUnaligned<std::int32_t>(K), LoadUnaligned<std::int32_t>(A));
      break;
    case ftLongWord: r = Cmp(LoadUnaligned<std::uint32_t>(K), LoadUnaligned<std::uint32_t>(A)); break;
    case ftLargeint: r = Cmp(LoadUnaligned<std::int64_t>(K), LoadUnaligned<std::int64_t>(A)); break;
    case ftFloat: case ftCurrency: case ftDateTime: r = Cmp(LoadUnaligned<double>(K), LoadUnaligned<double>(A)); break;
    // Both values are converted to double first, so values that differ only beyond double
    // precision compare equal.
    case ftExtended: r = Cmp(ExtendedToDouble(K), ExtendedToDouble(A)); break;
    case ftBCD: case ftFMTBcd: {
      TBcd kb, ab;
      std::memcpy(&kb, K, sizeof(TBcd));
      std::memcpy(&ab, A, sizeof(TBcd));
      Currency kc{}, ac{};
      // If either value cannot be converted to Currency, r stays 0 and the two compare equal.
      if (BCDToCurr(kb, kc) && BCDToCurr(ab, ac)) r = Cmp(kc.Scaled, ac.Scaled);
      break;
    }
    case ftTimeStamp: case ftOraTimeStamp: {
      // Six 16-bit parts are compared in turn, then the 32-bit part at byte 12; the first
      // difference decides.
      for (int i = 0; i < 6 && r == 0; ++i)
        r = Cmp(LoadUnaligned<std::uint16_t>(K + 2 * i), LoadUnaligned<std::uint16_t>(A + 2 * i));
      if (r == 0) r = Cmp(LoadUnaligned<std::uint32_t>(K + 12), LoadUnaligned<std::uint32_t>(A + 12));
      break;
    }
    default:
      return 0;
  }
  // Descending flips the sign after the type compare, so it also applies to a handler-free partial
  // match.
  if (O & Bit(mtifoDescending)) r = -r;
  return r;
}

// Each slot is a null byte (0 means null) followed by the value. A field count of zero, a negative
// count or one at or above Count() uses every field. A null key field under IgnoreNull is skipped,
// so it matches any record value.
int CompareRecords(const TvlxCommon& Store, TvlxCustomMemTable* Table, const TvlxFieldList& L, int AFieldCount,
                   const TvlxRecord* AKeyRecord, const TvlxRecord* ARecord, bool APartial, bool ANullsUnequal) {
  if (AKeyRecord == nullptr || ARecord == nullptr) return 0;
  const int n = (AFieldCount <= 0 || AFieldCount >= L.Count()) ? L.Count() : AFieldCount;
  int result = 0;
  bool full = true;
  for (int i = 0; i < n; ++i) {
    const auto u = static_cast<std::size_t>(i);
    TvlxifoOptions o = L.Options[u];
    if (APartial) o |= Bit(mtifoPartial);
    const int ofs = L.FieldOfs[u];
    const Byte* kslot = AKeyRecord->Data() + ofs;
    const Byte* aslot = ARecord->Data() + ofs;
    const bool kNull = kslot[0] == 0, aNull = aslot[0] == 0;
    if (kNull && (o & Bit(mtifoIgnoreNull))) continue;
    full = true;
    if (!kNull && !aNull) {
      TField* f = L.Fields[u];
      const int fno = L.FieldNo[u];
      const Byte* kv = kslot + 1;
      const Byte* av = aslot + 1;
      int kl = -1, al = -1;
      // Variable-length values live in the store's blocks, so the pointers and explicit lengths
      // are taken from there, not from the slot.
      if (fno >= 1 && Store.IsVarLength(fno - 1)) {
        const std::uint32_t kh = Store.ResolveBlock(AKeyRecord, ofs);
        const std::uint32_t ah = Store.ResolveBlock(ARecord, ofs);
        kv = Store.Blocks().Bytes(kh);
        kl = static_cast<int>(Store.Blocks().Length(kh));
        av = Store.Blocks().Bytes(ah);
        al = static_cast<int>(Store.Blocks().Length(ah));
      }
      if (Table != nullptr && Table->OnCompareFields) {
        result = 0;
        Table->OnCompareFields(*Table, f, kv, av, f->DataType(), o, full, result);
      } else {
        result = CompareFieldValues(kv, kl, av, al, f->DataType(), f->Size(), Store.LocaleID(), o, full);
      }
    } else {
      // Without NullFirst or Descending, a non-null key against a null record gives -1, so nulls
      // sort last; either option alone reverses this. Two nulls give 0, unless ANullsUnequal is
      // set, in which case they give -1, or 1 when exactly one of the two options is set.
      const bool nullFirst = (o & Bit(mtifoNullFirst)) != 0;
      const bool desc = (o & Bit(mtifoDescending)) != 0;
      int base;  // the NullFirst 0, Descending 0 column
      if (!kNull && aNull) base = -1;
      else if (kNull && !aNull) base = 1;
      else base = ANullsUnequal ? -1 : 0;
      if (kNull && aNull && !ANullsUnequal) result = 0;
      else result = (nullFirst != desc) ? -base : base;
      if (kNull && aNull && ANullsUnequal) result = (nullFirst != desc) ? 1 : -1;
    }
    // A partial match (full false) ends the walk at once, so later fields are not compared.
    if (result != 0 || !full) return result;
  }
  return result;
}
