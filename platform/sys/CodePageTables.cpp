/*
 * Builds, for each code page, tables of what the platform converter makes of every single byte and
 * every lead/trail pair, plus the inverse encoding checked against the same converter. One set of
 * tables per page is cached for the process behind a mutex, and each thread also remembers the
 * page it used last. The quick and Into conversions walk text through these tables and return
 * kNotQuick at the first byte or unit the tables cannot answer for. The ByTables forms then hand
 * the whole text to the converter. Callers of the Into forms fetch the tables once through
 * SystemCodePageTables and reuse them across a run of values.
 */
#include "platform/sys/CodePageTables.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "platform/sys/CodePage.h"

namespace sys {

std::size_t WidenAscii(const unsigned char* b, std::size_t n, char16_t* Out) {
  for (std::size_t i = 0; i < n; ++i) {
    if (b[i] >= 0x80) return kNotQuick;
    Out[i] = b[i];
  }
  return n;
}

namespace {

// Returns null for pages of more than two bytes a character, pages that are not ASCII-compatible,
// and UTF-8. Callers read null as "no tables".
std::unique_ptr<TCodePageTables> BuildTables(unsigned cp) {
  if (MaxCharSize(cp) > 2 || !IsAsciiCompatible(cp) || cp == CP_UTF8) return nullptr;
  auto t = std::make_unique<TCodePageTables>();
  t->Pair.assign(65536, 0);
  t->Unit.assign(65536, 0);
  std::u16string out;
  for (unsigned b = 0; b < 256; ++b) {
    t->Lead[b] = IsLeadByte(static_cast<unsigned char>(b), cp);
    if (t->Lead[b]) continue;
    const char c = static_cast<char>(b);
    AnsiToUtf16(std::string_view(&c, 1), out, cp);
    // The 0x10000 marker lets byte 0, which decodes to unit 0, be told apart from an empty entry;
    // for example byte 0x41 is stored as 0x10041. A replacement character is kept only for byte 0.
    if (out.size() == 1 && (out[0] != 0xFFFD || b == 0)) t->Single[b] = 0x10000u | out[0];
  }
  t->AsciiSame = true;
  // Byte 0 is left out, so AsciiSame holds when bytes 1 to 0x7F each decode to their own value.
  for (unsigned b = 1; b < 0x80; ++b) t->AsciiSame = t->AsciiSame && t->Single[b] == (0x10000u | b);
  // Pairs of one lead byte: in one run when each pair gives one unit, else pair by pair.
  std::string run;
  for (unsigned lead = 0; lead < 256; ++lead) {
    if (!t->Lead[lead]) continue;
    run.clear();
    // Trails 0x40 to 0xFE give 191 pairs, a 382-byte run. Only when the converter returns exactly
    // 191 units does out[trail - 0x40] line up with each pair.
    for (unsigned trail = 0x40; trail < 0xFF; ++trail) {
      run.push_back(static_cast<char>(lead));
      run.push_back(static_cast<char>(trail));
    }
    AnsiToUtf16(run, out, cp);
    const bool whole = out.size() * 2 == run.size();
    for (unsigned trail = 0x40; trail < 0xFF; ++trail) {
      char16_t u;
      if (whole) {
        u = out[trail - 0x40];
      } else {
        const char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
        std::u16string one;
        AnsiToUtf16(std::string_view(pair, 2), one, cp);
        if (one.size() != 1) continue;
        u = one[0];
      }
      // Zero, replacement and surrogate units stay 0, so a look-up of that pair reports no answer.
      if (u == 0 || u == 0xFFFD || (u >= 0xD800 && u <= 0xDFFF)) continue;
      t->Pair[(lead << 8) | trail] = u;
    }
  }
  // Encoding: the inverse of decoding, confirmed with the platform's converter in runs (a character
  // reached from two byte sequences, or encoded by a fallback, is settled one by one).
  std::vector<char16_t> units;
  // Indexed by unit. 0x10000 tags a single byte and 0x20000 tags a pair. Only the first decoding
  // noted counts, and singles are noted before pairs. units lists each unit once, in the order it
  // was noted.
  std::vector<std::uint32_t> guess(65536, 0);
  auto note = [&](char16_t u, std::uint32_t code) {
    if (guess[u] == 0) {
      guess[u] = code;
      units.push_back(u);
    }
  };
  for (unsigned b = 0; b < 256; ++b)
    if (t->Single[b]) note(static_cast<char16_t>(t->Single[b] & 0xFFFF), 0x10000u | b);
  for (unsigned p = 0; p < 65536; ++p)
    if (t->Pair[p]) note(static_cast<char16_t>(t->Pair[p]), 0x20000u | p);
  std::string bytes, expect;
  // Runs of 256 units: when the converter's bytes equal the guessed bytes, every guess in the run
  // is accepted without further calls.
  for (std::size_t at = 0; at < units.size(); at += 256) {
    const std::size_t end = std::min(units.size(), at + 256);
    const std::u16string_view chunk(units.data() + at, end - at);
    expect.clear();
    for (char16_t u : chunk) {
      const std::uint32_t g = guess[u];
      if (g & 0x20000u) expect.push_back(static_cast<char>((g >> 8) & 0xFF));
      expect.push_back(static_cast<char>(g & 0xFF));
    }
    Utf16ToAnsi(chunk, bytes, cp);
    if (bytes == expect) {
      for (char16_t u : chunk) t->Unit[u] = static_cast<std::uint16_t>(guess[u] & 0xFFFF);
      continue;
    }
    for (char16_t u : chunk) {
      Utf16ToAnsi(std::u16string_view(&u, 1), bytes, cp);
      std::uint32_t code = 0;
      // A two-byte code keeps its lead byte (0x80 or more) in the high byte, so the code is at
      // least 0x8000. Single-byte codes stay below 0x100, and Utf16ToAnsiInto tells the two kinds
      // apart by this.
      if (bytes.size() == 1) code = static_cast<unsigned char>(bytes[0]);
      else if (bytes.size() == 2 && static_cast<unsigned char>(bytes[0]) >= 0x80)
        code = (static_cast<unsigned char>(bytes[0]) << 8) | static_cast<unsigned char>(bytes[1]);
      // '?' stands for a character the page lacks: left to the converter (as is U+0000, whose byte 0
      // would read as no entry).
      if (code != 0 && !(bytes == "?" && u != u'?')) t->Unit[u] = static_cast<std::uint16_t>(code);
    }
  }
  return t;
}

const TCodePageTables* Tables() {
  static std::mutex lock;
  static std::map<unsigned, std::unique_ptr<TCodePageTables>> pages;
  // ~0u stands for "no page yet". While the system page is unchanged the thread returns its
  // remembered pointer without taking the lock.
  thread_local unsigned lastPage = ~0u;
  thread_local const TCodePageTables* last = nullptr;
  const unsigned cp = GetSystemCodePage();
  if (cp == lastPage) return last;
  std::lock_guard<std::mutex> guard(lock);
  auto it = pages.find(cp);
  // Null tables are stored as well, so a page without tables is built only once. Entries are never
  // erased, so the returned pointers stay valid.
  if (it == pages.end()) it = pages.emplace(cp, BuildTables(cp)).first;
  lastPage = cp;
  last = it->second.get();
  return last;
}

}  // namespace

const TCodePageTables* SystemCodePageTables() { return Tables(); }

std::size_t Utf16ToAnsiInto(const TCodePageTables* Page, const unsigned char* Units, std::size_t N, unsigned char* Out,
                            std::size_t Cap) {
  if (Page == nullptr) return kNotQuick;
  std::size_t k = 0;
  for (std::size_t i = 0; i < N; ++i) {
    char16_t u;
    std::memcpy(&u, Units + 2 * i, 2);
    const std::uint32_t code = Page->Unit[u];
    // 0 means no entry; for example 0x8140 is written as bytes 0x81 then 0x40.
    if (code >= 0x8000u) {
      if (k + 2 > Cap) return kNotQuick;
      Out[k] = static_cast<unsigned char>((code >> 8) & 0xFF);
      Out[k + 1] = static_cast<unsigned char>(code & 0xFF);
      k += 2;
    } else if (code) {
      if (k + 1 > Cap) return kNotQuick;
      Out[k++] = static_cast<unsigned char>(code & 0xFF);
    } else {
      return kNotQuick;
    }
  }
  return k;
}

namespace {

// The character at b[i] as 0x10000 | its unit (i advanced past it), or 0 where the tables cannot answer
// (a lead byte at the end included): the marker tells a character that is unit 0 from no answer.
inline std::uint32_t NextAnsiUnit(const TCodePageTables* Page, const unsigned char* b, std::size_t n, std::size_t& i) {
  // Single entries already carry the 0x10000 marker; pair entries get it added below.
  if (!Page->Lead[b[i]]) return Page->Single[b[i++]];
  if (i + 1 >= n) return 0;
  const std::uint32_t u = Page->Pair[(b[i] << 8) | b[i + 1]];
  i += 2;
  return u != 0 ? 0x10000u | u : 0u;
}

}  // namespace

std::size_t AnsiToUtf16Into(const TCodePageTables* Page, const unsigned char* b, std::size_t n, unsigned char* Out,
                            std::size_t& Utf8) {
  if (Page == nullptr) return kNotQuick;
  std::size_t i = 0, k = 0, u8 = 0;
  while (i < n) {
    const std::uint32_t u = NextAnsiUnit(Page, b, n, i);
    if (u == 0) return kNotQuick;
    const auto unit = static_cast<char16_t>(u);
    if (unit >= 0xD800 && unit <= 0xDFFF) return kNotQuick;
    // For example, U+00E9 counts 2 and U+4E2D counts 3.
    u8 += unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3;
    std::memcpy(Out + 2 * k, &unit, 2);
    ++k;
  }
  Utf8 = u8;
  return k;
}

std::size_t AnsiToUtf16Quick(const unsigned char* b, std::size_t n, char16_t* Out) {
  const TCodePageTables* t = Tables();
  if (t == nullptr) return kNotQuick;
  std::size_t i = 0, k = 0;
  while (i < n) {
    const std::uint32_t u = NextAnsiUnit(t, b, n, i);
    if (u == 0) return kNotQuick;
    Out[k++] = static_cast<char16_t>(u);
  }
  return k;
}

void AnsiToUtf16ByTables(std::string_view Bytes, std::u16string& Out) {
  // Each character takes at least one byte and gives one unit, so N bytes never give more than N
  // units.
  Out.resize(Bytes.size());
  const std::size_t n =
      AnsiToUtf16Quick(reinterpret_cast<const unsigned char*>(Bytes.data()), Bytes.size(), Out.data());
  if (n != kNotQuick) {
    Out.resize(n);
    return;
  }
  // The converter redoes the whole text, not just the rest after the failing byte.
  AnsiToUtf16(Bytes, Out, CP_ACP);
}

bool Utf16ToAnsiQuick(std::u16string_view Text, std::string& Out) {
  // A unit gives at most two bytes: room for twice the units is never short.
  Out.resize(Text.size() * 2);
  const std::size_t n = Utf16ToAnsiInto(Tables(), reinterpret_cast<const unsigned char*>(Text.data()), Text.size(),
                                        reinterpret_cast<unsigned char*>(Out.data()), Out.size());
  if (n == kNotQuick) return false;
  Out.resize(n);
  return true;
}

void Utf16ToAnsiByTables(std::u16string_view Text, std::string& Out) {
  // Out may hold partial bytes when the quick form fails; the converter then overwrites them.
  if (!Utf16ToAnsiQuick(Text, Out)) Utf16ToAnsi(Text, Out, CP_ACP);
}

}  // namespace sys
