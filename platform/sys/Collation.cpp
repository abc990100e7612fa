#include "platform/sys/Collation.h"

#include <unicode/locid.h>
#include <unicode/ucol.h>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/uset.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/sys/CodePage.h"

namespace sys {

namespace {

constexpr std::uint32_t kKnownFlags = NORM_IGNORECASE | NORM_IGNORENONSPACE | NORM_IGNORESYMBOLS |
                                      SORT_DIGITSASNUMBERS | LINGUISTIC_IGNORECASE | LINGUISTIC_IGNOREDIACRITIC |
                                      SORT_STRINGSORT | NORM_IGNOREKANATYPE | NORM_IGNOREWIDTH |
                                      NORM_LINGUISTIC_CASING;

// The fixed collation the default locales share: the machine's locale is never consulted.
constexpr const char* kDefaultLocale = "zh";

bool IsDefaultLocale(LCID locale) {
  switch (locale) {
    case LOCALE_NEUTRAL:
    case LOCALE_USER_DEFAULT:
    case LOCALE_SYSTEM_DEFAULT:
    case LOCALE_ZH_CN:
    case 0x0C00:  // LOCALE_CUSTOM_DEFAULT
    case 0x1400:  // LOCALE_CUSTOM_UI_DEFAULT
      return true;
    default:
      return false;
  }
}

struct CollatorCloser {
  void operator()(UCollator* c) const { ucol_close(c); }
};
using CollatorPtr = std::unique_ptr<UCollator, CollatorCloser>;

UCollator* OpenCollator(const std::string& name, std::uint32_t flags) {
  UErrorCode err = U_ZERO_ERROR;
  CollatorPtr coll(ucol_open(name == "root" ? "" : name.c_str(), &err));
  if (U_FAILURE(err) || !coll) return nullptr;
  const bool ignoreCase = flags & (NORM_IGNORECASE | LINGUISTIC_IGNORECASE);
  const bool ignoreAccents = flags & (NORM_IGNORENONSPACE | LINGUISTIC_IGNOREDIACRITIC);
  UColAttributeValue strength = UCOL_TERTIARY;
  if (ignoreAccents) strength = UCOL_PRIMARY;
  else if (ignoreCase) strength = UCOL_SECONDARY;
  err = U_ZERO_ERROR;
  ucol_setAttribute(coll.get(), UCOL_STRENGTH, strength, &err);
  if (ignoreAccents && !ignoreCase) ucol_setAttribute(coll.get(), UCOL_CASE_LEVEL, UCOL_ON, &err);
  if (flags & NORM_IGNORESYMBOLS) {
    ucol_setAttribute(coll.get(), UCOL_ALTERNATE_HANDLING, UCOL_SHIFTED, &err);
    ucol_setMaxVariable(coll.get(), UCOL_REORDER_CODE_CURRENCY, &err);
  }
  if (flags & SORT_DIGITSASNUMBERS) ucol_setAttribute(coll.get(), UCOL_NUMERIC_COLLATION, UCOL_ON, &err);
  // Folded halfwidth katakana carry combining voiced marks; normalisation makes them equal to the
  // precomposed forms.
  if (flags & (NORM_IGNOREWIDTH | NORM_IGNOREKANATYPE))
    ucol_setAttribute(coll.get(), UCOL_NORMALIZATION_MODE, UCOL_ON, &err);
  if (U_FAILURE(err)) return nullptr;
  return coll.release();
}

struct SetCloser {
  void operator()(USet* s) const { uset_close(s); }
};
using SetPtr = std::unique_ptr<USet, SetCloser>;

// A collator and what its primary level makes of each ASCII unit. A unit whose rank is not 0 stands
// for exactly one primary weight of its own: no contraction or context rule reaches it from another
// ASCII unit, it expands to nothing more, it is not ignorable at the primary level and it is no digit
// of a numeric collation. A unit that begins contractions whose other units are all beyond ASCII
// (a letter with combining accents) has its own weight only when no such unit follows it. Two texts
// whose first units are all such units compare, up to the first unit where the ranks differ, as that
// unit's ranks compare: the primary level decides before any other, so the collator is not asked
// (texts in sorts and index builds differ there almost always).
struct CollatorEntry {
  CollatorPtr coll;
  std::array<std::uint8_t, 128> primaryRank{};
  std::array<bool, 128> beginsContraction{};
};

// Any failure leaves every rank 0: the collator then judges every comparison itself.
void RankAsciiPrimaries(UCollator* coll, CollatorEntry& entry) {
  UErrorCode err = U_ZERO_ERROR;
  SetPtr contractions(uset_openEmpty()), expansions(uset_openEmpty());
  if (!contractions || !expansions) return;
  ucol_getContractionsAndExpansions(coll, contractions.get(), expansions.get(), true, &err);
  if (U_FAILURE(err)) return;
  std::array<bool, 128> excluded{};
  const auto exclude = [&excluded](UChar32 c) {
    if (c >= 0 && c < 128) excluded[static_cast<std::size_t>(c)] = true;
  };
  std::u16string text;
  for (const USet* set : {contractions.get(), expansions.get()}) {
    const int32_t items = uset_getItemCount(set);
    for (int32_t i = 0; i < items; ++i) {
      UChar32 start = 0, end = -1;
      err = U_ZERO_ERROR;
      int32_t length = uset_getItem(set, i, &start, &end, nullptr, 0, &err);
      if (length == 0) {
        for (UChar32 c = start; c <= end && c < 128; ++c) exclude(c);
        continue;
      }
      text.resize(static_cast<std::size_t>(length));
      err = U_ZERO_ERROR;
      length = uset_getItem(set, i, &start, &end, reinterpret_cast<UChar*>(text.data()), length, &err);
      if (U_FAILURE(err)) return;
      // A rule that begins beyond ASCII never covers a run of ASCII units from a text's start.
      if (text.empty() || text[0] >= 128) continue;
      bool asciiLater = false;
      for (std::size_t k = 1; k < text.size(); ++k) asciiLater = asciiLater || text[k] < 128;
      if (asciiLater) {
        for (char16_t u : text) exclude(u);
      } else {
        entry.beginsContraction[text[0]] = true;
      }
    }
  }
  err = U_ZERO_ERROR;
  if (ucol_getAttribute(coll, UCOL_NUMERIC_COLLATION, &err) != UCOL_OFF || U_FAILURE(err))
    for (UChar32 c = u'0'; c <= u'9'; ++c) exclude(c);
  // A unit's primary weight is the bytes of its sort key before the first level separator (1).
  std::array<std::string, 128> primary;
  for (std::size_t c = 0; c < 128; ++c) {
    if (excluded[c]) continue;
    const UChar unit = static_cast<UChar>(c);
    std::uint8_t key[64];
    const int32_t size = ucol_getSortKey(coll, &unit, 1, key, static_cast<int32_t>(sizeof key));
    if (size <= 0 || size > static_cast<int32_t>(sizeof key)) continue;
    std::size_t n = 0;
    while (n < static_cast<std::size_t>(size) && key[n] > 1) ++n;
    primary[c].assign(reinterpret_cast<const char*>(key), n);
  }
  std::vector<std::string> weights;
  for (const std::string& p : primary)
    if (!p.empty()) weights.push_back(p);
  std::sort(weights.begin(), weights.end());
  weights.erase(std::unique(weights.begin(), weights.end()), weights.end());
  for (std::size_t c = 0; c < 128; ++c) {
    if (primary[c].empty()) continue;
    const auto at = std::lower_bound(weights.begin(), weights.end(), primary[c]);
    entry.primaryRank[c] = static_cast<std::uint8_t>(1 + (at - weights.begin()));
  }
}

// -1 or 1 when the units' primary ranks decide the order of a and b, 0 when the collator must.
template <class Unit>
int PrimaryOrder(const CollatorEntry& entry, const Unit* a, std::size_t na, const Unit* b, std::size_t nb) {
  using Code = std::make_unsigned_t<Unit>;
  // The rank of t[i], 0 when the unit has no primary weight of its own there.
  const auto rankAt = [&entry](const Unit* t, std::size_t n, std::size_t i) -> unsigned {
    const auto v = static_cast<Code>(t[i]);
    if (v >= 128) return 0;
    if (entry.beginsContraction[v] && i + 1 < n && static_cast<Code>(t[i + 1]) >= 128) return 0;
    return entry.primaryRank[v];
  };
  for (std::size_t i = 0;; ++i) {
    // A text that ends where the other goes on with a primary weight comes first.
    if (i == na) return i < nb && rankAt(b, nb, i) != 0 ? -1 : 0;
    if (i == nb) return rankAt(a, na, i) != 0 ? 1 : 0;
    const unsigned ra = rankAt(a, na, i), rb = rankAt(b, nb, i);
    if (ra == 0 || rb == 0) return 0;
    if (ra != rb) return ra < rb ? -1 : 1;
  }
}

int FromPrimaryOrder(int order) { return order < 0 ? CSTR_LESS_THAN : CSTR_GREATER_THAN; }

// This thread's collators by (locale, flags), and the buffers for folded and decoded text.
struct ThreadCollation {
  std::uint64_t lastKey = ~std::uint64_t{0};
  const CollatorEntry* last = nullptr;
  std::map<std::uint64_t, CollatorEntry> collators;
  // Whether 8-bit units below 128 are ASCII in the system code page, for the page it was asked of.
  unsigned asciiPage = ~0u;
  bool asciiCompatible = false;
  std::u16string fold1, fold2;
  std::u16string decoded1, decoded2;
  std::vector<std::uint8_t> sortKey;
};

ThreadCollation& Local() {
  thread_local ThreadCollation local;
  return local;
}

// Null for an invalid locale or flag set.
const CollatorEntry* EntryFor(LCID locale, std::uint32_t flags) {
  if (flags & ~kKnownFlags) return nullptr;
  // Flags that do not change the collator are dropped from the key.
  const std::uint32_t keyFlags = flags & ~(SORT_STRINGSORT | NORM_LINGUISTIC_CASING);
  const std::uint64_t key = (std::uint64_t{locale} << 32) | keyFlags;
  ThreadCollation& local = Local();
  if (key == local.lastKey) return local.last;
  auto it = local.collators.find(key);
  if (it == local.collators.end()) {
    const std::string name = CollationLocaleName(locale);
    if (name.empty()) return nullptr;
    CollatorEntry entry;
    entry.coll.reset(OpenCollator(name, keyFlags));
    if (entry.coll) RankAsciiPrimaries(entry.coll.get(), entry);
    it = local.collators.emplace(key, std::move(entry)).first;
  }
  if (!it->second.coll) return nullptr;
  local.lastKey = key;
  local.last = &it->second;
  return local.last;
}

UCollator* CollatorFor(LCID locale, std::uint32_t flags) {
  const CollatorEntry* entry = EntryFor(locale, flags);
  return entry ? entry->coll.get() : nullptr;
}

bool SystemPageKeepsAscii() {
  ThreadCollation& local = Local();
  const unsigned page = GetSystemCodePage();
  if (page != local.asciiPage) {
    local.asciiCompatible = IsAsciiCompatible();
    local.asciiPage = page;
  }
  return local.asciiCompatible;
}

// Width folding: characters whose decomposition type is wide or narrow become their decomposition
// (fullwidth A → A, halfwidth katakana → katakana with a combining mark).
void FoldWidth(std::u16string_view in, std::u16string& out) {
  UErrorCode err = U_ZERO_ERROR;
  const UNormalizer2* nfkc = unorm2_getNFKCInstance(&err);
  out.clear();
  for (size_t i = 0; i < in.size();) {
    UChar32 c;
    U16_NEXT(in.data(), i, in.size(), c);
    const int type = u_getIntPropertyValue(c, UCHAR_DECOMPOSITION_TYPE);
    if (U_SUCCESS(err) && (type == U_DT_WIDE || type == U_DT_NARROW)) {
      UChar buf[8];
      UErrorCode e = U_ZERO_ERROR;
      const int32_t n = unorm2_getRawDecomposition(nfkc, c, buf, 8, &e);
      if (U_SUCCESS(e) && n > 0) {
        out.append(reinterpret_cast<const char16_t*>(buf), static_cast<size_t>(n));
        continue;
      }
    }
    if (c > 0xFFFF) {
      out += static_cast<char16_t>(U16_LEAD(c));
      out += static_cast<char16_t>(U16_TRAIL(c));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
}

// Katakana → hiragana (the kana type is then no difference).
void FoldKana(std::u16string& text) {
  for (auto& c : text) {
    if (c >= 0x30A1 && c <= 0x30F6) c = static_cast<char16_t>(c - 0x60);
    else if (c == 0x30FD || c == 0x30FE) c = static_cast<char16_t>(c - 0x60);
  }
}

std::u16string_view Fold(std::u16string_view in, std::uint32_t flags, std::u16string& buffer) {
  if (!(flags & (NORM_IGNOREWIDTH | NORM_IGNOREKANATYPE))) return in;
  if (flags & NORM_IGNOREWIDTH) FoldWidth(in, buffer);
  else buffer.assign(in);
  if (flags & NORM_IGNOREKANATYPE) FoldKana(buffer);
  return buffer;
}

int Compare(UCollator* coll, std::uint32_t flags, std::u16string_view a, std::u16string_view b) {
  ThreadCollation& local = Local();
  a = Fold(a, flags, local.fold1);
  b = Fold(b, flags, local.fold2);
  const UCollationResult r = ucol_strcoll(coll, reinterpret_cast<const UChar*>(a.data()), static_cast<int32_t>(a.size()),
                                          reinterpret_cast<const UChar*>(b.data()), static_cast<int32_t>(b.size()));
  return r == UCOL_LESS ? CSTR_LESS_THAN : r == UCOL_EQUAL ? CSTR_EQUAL : CSTR_GREATER_THAN;
}

// Eight bytes at a time: texts compared in sorts are scanned once a comparison.
bool IsAsciiBytes(std::string_view s) {
  const char* p = s.data();
  std::size_t n = s.size();
  std::uint64_t any = 0;
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    any |= w;
  }
  for (; n > 0; ++p, --n) any |= static_cast<unsigned char>(*p);
  return (any & 0x8080808080808080ull) == 0;
}

// Writes the sort key of text at key[at...] (growing key), the bytes up to and with its zero byte;
// returns the key's size.
std::size_t SortKeyAt(UCollator* coll, std::uint32_t flags, std::u16string_view text, std::vector<std::uint8_t>& key,
                      std::size_t at) {
  ThreadCollation& local = Local();
  text = Fold(text, flags, local.fold1);
  if (key.size() < at + 64) key.resize(at + 64);
  const UChar* p = reinterpret_cast<const UChar*>(text.data());
  const int32_t n = static_cast<int32_t>(text.size());
  int32_t size = ucol_getSortKey(coll, p, n, key.data() + at, static_cast<int32_t>(key.size() - at));
  if (size > static_cast<int32_t>(key.size() - at)) {
    key.resize(at + static_cast<size_t>(size));
    size = ucol_getSortKey(coll, p, n, key.data() + at, size);
  }
  return static_cast<std::size_t>(size);
}

std::uint64_t HashSortKey(UCollator* coll, std::uint32_t flags, std::u16string_view text) {
  std::vector<std::uint8_t>& key = Local().sortKey;
  const std::size_t size = SortKeyAt(coll, flags, text, key, 0);
  return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(key.data()), size));
}

bool TurkishCasing(LCID locale) {
  if (IsDefaultLocale(locale)) return false;
  const std::string name = CollationLocaleName(locale);
  return name.rfind("tr", 0) == 0 || name.rfind("az", 0) == 0;
}

UChar32 MapUpper(UChar32 c, bool turkish) {
  if (turkish) {
    if (c == u'i') return 0x0130;
    if (c == 0x0131) return u'I';
  }
  return u_toupper(c);
}

UChar32 MapLower(UChar32 c, bool turkish) {
  if (turkish) {
    if (c == u'I') return 0x0131;
    if (c == 0x0130) return u'i';
  }
  return u_tolower(c);
}

// Maps in place; a mapping that would change the number of code units (none in the simple mappings
// of the BMP/supplementary split, but guarded) leaves the character as it is.
template <typename Map>
void MapInPlace(char16_t* text, size_t length, Map map) {
  for (size_t i = 0; i < length;) {
    const size_t start = i;
    UChar32 c;
    U16_NEXT(text, i, length, c);
    const UChar32 m = map(c);
    if (m == c || static_cast<size_t>(U16_LENGTH(m)) != i - start) continue;
    if (U16_LENGTH(m) == 1) {
      text[start] = static_cast<char16_t>(m);
    } else {
      text[start] = static_cast<char16_t>(U16_LEAD(m));
      text[start + 1] = static_cast<char16_t>(U16_TRAIL(m));
    }
  }
}

template <typename Map>
std::string MapAnsi(std::string_view bytes, Map map) {
  std::string out(bytes);
  std::u16string unit, mapped;
  std::string encoded;
  const bool ascii = IsAsciiCompatible();
  for (size_t i = 0; i < out.size();) {
    const size_t len = CharLengthAt(out, i);
    const auto b = static_cast<unsigned char>(out[i]);
    if (ascii && b < 0x80) {
      const UChar32 m = map(static_cast<UChar32>(b));
      if (m < 0x80) {
        out[i] = static_cast<char>(m);
        i += 1;
        continue;
      }
    }
    AnsiToUtf16(std::string_view(out).substr(i, len), unit);
    mapped = unit;
    MapInPlace(mapped.data(), mapped.size(), map);
    if (mapped != unit && mapped.find(u'\uFFFD') == std::u16string::npos) {
      Utf16ToAnsi(mapped, encoded);
      if (encoded.size() == len && AnsiToUtf16(encoded) == mapped) out.replace(i, len, encoded);
    }
    i += len;
  }
  return out;
}

}  // namespace

std::string CollationLocaleName(LCID locale) {
  if (IsDefaultLocale(locale)) return kDefaultLocale;
  if (locale == LOCALE_INVARIANT) return "root";
  if (locale == 0x1000) return "";  // LOCALE_CUSTOM_UNSPECIFIED
  char name[ULOC_FULLNAME_CAPACITY] = {};
  UErrorCode err = U_ZERO_ERROR;
  const int32_t n = uloc_getLocaleForLCID(locale, name, sizeof name, &err);
  if (U_FAILURE(err) || n <= 0) return "";
  return std::string(name, static_cast<size_t>(n));
}

bool IsValidLocale(LCID locale) { return !CollationLocaleName(locale).empty(); }

int CompareStringW(LCID locale, std::uint32_t flags, std::u16string_view s1, std::u16string_view s2) {
  const CollatorEntry* entry = EntryFor(locale, flags);
  if (!entry) return 0;
  if (const int order = PrimaryOrder(*entry, s1.data(), s1.size(), s2.data(), s2.size()))
    return FromPrimaryOrder(order);
  return Compare(entry->coll.get(), flags, s1, s2);
}

int CompareStringW(LCID locale, std::uint32_t flags, const char16_t* s1, int len1, const char16_t* s2, int len2) {
  if (!s1 || !s2 || len1 < -1 || len2 < -1) return 0;
  const std::u16string_view a = len1 == -1 ? std::u16string_view(s1) : std::u16string_view(s1, static_cast<size_t>(len1));
  const std::u16string_view b = len2 == -1 ? std::u16string_view(s2) : std::u16string_view(s2, static_cast<size_t>(len2));
  return CompareStringW(locale, flags, a, b);
}

int CompareStringA(LCID locale, std::uint32_t flags, std::string_view s1, std::string_view s2) {
  const CollatorEntry* entry = EntryFor(locale, flags);
  if (!entry) return 0;
  UCollator* coll = entry->coll.get();
  const bool keepsAscii = SystemPageKeepsAscii();
  if (keepsAscii) {
    if (const int order = PrimaryOrder(*entry, s1.data(), s1.size(), s2.data(), s2.size()))
      return FromPrimaryOrder(order);
  }
  // ASCII bytes of a page that keeps ASCII are their own UTF-8: the collator reads them in place, with
  // no decoding into UTF-16 first (sorts and index builds compare texts like these at every step).
  if (!(flags & (NORM_IGNOREWIDTH | NORM_IGNOREKANATYPE)) && keepsAscii && IsAsciiBytes(s1) && IsAsciiBytes(s2)) {
    UErrorCode err = U_ZERO_ERROR;
    const UCollationResult r = ucol_strcollUTF8(coll, s1.data(), static_cast<int32_t>(s1.size()), s2.data(),
                                                static_cast<int32_t>(s2.size()), &err);
    if (U_SUCCESS(err)) return r == UCOL_LESS ? CSTR_LESS_THAN : r == UCOL_EQUAL ? CSTR_EQUAL : CSTR_GREATER_THAN;
  }
  ThreadCollation& local = Local();
  AnsiToUtf16(s1, local.decoded1);
  AnsiToUtf16(s2, local.decoded2);
  return Compare(coll, flags, local.decoded1, local.decoded2);
}

std::uint64_t CollationHashW(LCID locale, std::uint32_t flags, std::u16string_view s) {
  UCollator* coll = CollatorFor(locale, flags);
  return coll ? HashSortKey(coll, flags, s) : 0;
}

std::uint64_t CollationHashA(LCID locale, std::uint32_t flags, std::string_view s) {
  UCollator* coll = CollatorFor(locale, flags);
  if (!coll) return 0;
  ThreadCollation& local = Local();
  AnsiToUtf16(s, local.decoded1);
  return HashSortKey(coll, flags, local.decoded1);
}

bool AppendSortKeyW(LCID locale, std::uint32_t flags, std::u16string_view s, std::vector<std::uint8_t>& out) {
  UCollator* coll = CollatorFor(locale, flags);
  if (!coll) return false;
  const std::size_t at = out.size();
  out.resize(at + SortKeyAt(coll, flags, s, out, at));
  return true;
}

bool AppendSortKeyA(LCID locale, std::uint32_t flags, std::string_view s, std::vector<std::uint8_t>& out) {
  UCollator* coll = CollatorFor(locale, flags);
  if (!coll) return false;
  ThreadCollation& local = Local();
  AnsiToUtf16(s, local.decoded1);
  const std::size_t at = out.size();
  out.resize(at + SortKeyAt(coll, flags, local.decoded1, out, at));
  return true;
}

int CompareStringA(LCID locale, std::uint32_t flags, const char* s1, int len1, const char* s2, int len2) {
  if (!s1 || !s2 || len1 < -1 || len2 < -1) return 0;
  const std::string_view a = len1 == -1 ? std::string_view(s1) : std::string_view(s1, static_cast<size_t>(len1));
  const std::string_view b = len2 == -1 ? std::string_view(s2) : std::string_view(s2, static_cast<size_t>(len2));
  return CompareStringA(locale, flags, a, b);
}

void UpperCaseInPlace(char16_t* text, std::size_t length, LCID locale) {
  const bool turkish = TurkishCasing(locale);
  MapInPlace(text, length, [turkish](UChar32 c) { return MapUpper(c, turkish); });
}

void LowerCaseInPlace(char16_t* text, std::size_t length, LCID locale) {
  const bool turkish = TurkishCasing(locale);
  MapInPlace(text, length, [turkish](UChar32 c) { return MapLower(c, turkish); });
}

std::u16string UpperCaseW(std::u16string_view text, LCID locale) {
  std::u16string r(text);
  UpperCaseInPlace(r.data(), r.size(), locale);
  return r;
}

std::u16string LowerCaseW(std::u16string_view text, LCID locale) {
  std::u16string r(text);
  LowerCaseInPlace(r.data(), r.size(), locale);
  return r;
}

std::string UpperCaseA(std::string_view bytes, LCID locale) {
  const bool turkish = TurkishCasing(locale);
  return MapAnsi(bytes, [turkish](UChar32 c) { return MapUpper(c, turkish); });
}

std::string LowerCaseA(std::string_view bytes, LCID locale) {
  const bool turkish = TurkishCasing(locale);
  return MapAnsi(bytes, [turkish](UChar32 c) { return MapLower(c, turkish); });
}

}  // namespace sys
