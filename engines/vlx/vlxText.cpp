/*
 * Converts text between UTF-16 and UTF-8, and between UTF-16 and the system code page. UTF-8
 * decoding handles one- to three-byte sequences inline and passes everything from the first other
 * byte to sys::Utf8ToUtf16. For the code page, BuildTables fills a TPageTables from the platform's
 * own converter. Tables() keeps one per code page for the life of the process, and each thread
 * remembers the last one it looked up. The quick and Into forms answer from those tables or return
 * kNotQuick, and AnsiToUtf16 and Utf16ToAnsi then hand the whole text to the platform converter.
 */
#include "engines/vlx/vlxText.h"

#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <map>
#include <memory>
#include <mutex>

#include "platform/sys/CodePage.h"
#include "platform/sys/Utf.h"

namespace vlxtext {

// With the default Limit the whole text is encoded; the count and the NonAscii flag are not needed
// here.
void EncodeUtf8(std::u16string_view s, char* Out) {
  bool nonAscii;
  EncodeUtf8Counted(s, Out, nonAscii);
}

std::size_t EncodeUtf8Counted(std::u16string_view s, char* Out, bool& NonAscii, std::size_t Limit) {
  return sys::Utf16ToUtf8Into(s, Out, NonAscii, Limit);
}

void DecodeUtf8(std::string_view Bytes, std::u16string& Out) {
  // Each input byte gives at most one UTF-16 unit, so the byte count is enough room; the real
  // length is set once the loop ends.
  Out.resize(Bytes.size());
  const auto* b = reinterpret_cast<const unsigned char*>(Bytes.data());
  const std::size_t n = Bytes.size();
  std::size_t i = 0, k = 0;
  // Well-formed one- to three-byte sequences here; at anything else the platform's decoder takes the
  // rest (every sequence is decoded on its own, so the split changes nothing).
  while (i < n) {
    const unsigned c0 = b[i];
    if (c0 < 0x80) {
      // ASCII eight bytes at a time.
      while (i + 8 <= n) {
        std::uint64_t eight;
        std::memcpy(&eight, b + i, 8);
        // Any byte with its top bit set ends the eight-byte run; the bytes from there on are
        // handled one sequence at a time.
        if (eight & 0x8080808080808080ull) break;
        for (int j = 0; j < 8; ++j) Out[k + j] = static_cast<char16_t>((eight >> (8 * j)) & 0xFF);
        i += 8;
        k += 8;
      }
      // After the run, i may sit on a non-ASCII byte; continue goes back to the loop head so the
      // multi-byte branches take it.
      if (i >= n || b[i] >= 0x80) continue;
      Out[k++] = static_cast<char16_t>(b[i]);
      ++i;
    } else if ((c0 & 0xE0) == 0xC0 && i + 1 < n && (b[i + 1] & 0xC0) == 0x80 && c0 >= 0xC2) {
      Out[k++] = static_cast<char16_t>(((c0 & 0x1F) << 6) | (b[i + 1] & 0x3F));
      i += 2;
    } else if ((c0 & 0xF0) == 0xE0 && i + 2 < n && (b[i + 1] & 0xC0) == 0x80 && (b[i + 2] & 0xC0) == 0x80) {
      const unsigned c = ((c0 & 0x0F) << 12) | ((b[i + 1] & 0x3F) << 6) | (b[i + 2] & 0x3F);
      // Overlong three-byte forms and encoded surrogates are not decoded here; they fall to the
      // platform decoder with the rest of the text.
      if (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF)) break;
      Out[k++] = static_cast<char16_t>(c);
      i += 3;
    } else {
      // Four-byte sequences, stray continuation bytes and sequences cut off at the end go to the
      // platform decoder.
      break;
    }
  }
  Out.resize(k);
  if (i < n) {
    // The tail buffer is kept per thread so its capacity is reused from call to call.
    thread_local std::u16string tail;
    sys::Utf8ToUtf16(Bytes.substr(i), tail);
    Out.append(tail);
  }
}

// Stops at the first byte of 0x80 or more and returns kNotQuick; the units already written to Out
// are left as they are.
std::size_t AsciiToUtf16(const unsigned char* b, std::size_t n, char16_t* Out) {
  for (std::size_t i = 0; i < n; ++i) {
    if (b[i] >= 0x80) return kNotQuick;
    Out[i] = b[i];
  }
  return n;
}

namespace {

std::unique_ptr<TPageTables> BuildTables(unsigned cp) {
  // A page with characters wider than two bytes, a page that is not ASCII-compatible, or UTF-8
  // gets no tables; the null result makes every quick form return kNotQuick.
  if (sys::MaxCharSize(cp) > 2 || !sys::IsAsciiCompatible(cp) || cp == sys::CP_UTF8) return nullptr;
  auto t = std::make_unique<TPageTables>();
  // Pair is indexed by lead << 8 | trail and Unit by the UTF-16 unit, so each needs all 65536
  // slots.
  t->Pair.assign(65536, 0);
  t->Unit.assign(65536, 0);
  std::u16string out;
  for (unsigned b = 0; b < 256; ++b) {
    t->Lead[b] = sys::IsLeadByte(static_cast<unsigned char>(b), cp);
    // A lead byte gets no Single entry; its characters are found through Pair.
    if (t->Lead[b]) continue;
    const char c = static_cast<char>(b);
    sys::AnsiToUtf16(std::string_view(&c, 1), out, cp);
    // A byte is stored only when it decodes to exactly one unit that is not U+FFFD; byte 0 is
    // stored even so. The 0x10000 marker keeps unit 0 apart from "no entry": byte 0x41 becomes
    // 0x10041.
    if (out.size() == 1 && (out[0] != 0xFFFD || b == 0)) t->Single[b] = 0x10000u | out[0];
  }
  t->AsciiSame = true;
  // AsciiSame holds only if every byte from 1 to 0x7F decodes to itself.
  for (unsigned b = 1; b < 0x80; ++b) t->AsciiSame = t->AsciiSame && t->Single[b] == (0x10000u | b);
  // Pairs of one lead byte: in one run when each pair gives one unit, else pair by pair.
  std::string run;
  for (unsigned lead = 0; lead < 256; ++lead) {
    if (!t->Lead[lead]) continue;
    run.clear();
    // Trail bytes 0x40 to 0xFE give 191 pairs, so one run of 382 bytes is converted per lead byte.
    for (unsigned trail = 0x40; trail < 0xFF; ++trail) {
      run.push_back(static_cast<char>(lead));
      run.push_back(static_cast<char>(trail));
    }
    sys::AnsiToUtf16(run, out, cp);
    // If the run gives exactly one unit per pair, out[trail - 0x40] is that pair's unit. If not,
    // the units cannot be matched to pairs, so each pair is converted alone and kept only when it
    // gives one unit.
    const bool whole = out.size() * 2 == run.size();
    for (unsigned trail = 0x40; trail < 0xFF; ++trail) {
      char16_t u;
      if (whole) {
        u = out[trail - 0x40];
      } else {
        const char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
        std::u16string one;
        sys::AnsiToUtf16(std::string_view(pair, 2), one, cp);
        if (one.size() != 1) continue;
        u = one[0];
      }
      // A zero, a U+FFFD or a surrogate is left out, so the lookup reads 0, which means the table
      // cannot answer.
      if (u == 0 || u == 0xFFFD || (u >= 0xD800 && u <= 0xDFFF)) continue;
      t->Pair[(lead << 8) | trail] = u;
    }
  }
  // Encoding: the inverse of decoding, confirmed with the platform's converter in runs (a character
  // reached from two byte sequences, or encoded by a fallback, is settled one by one).
  std::vector<char16_t> units;
  // guess holds, per unit, 0x10000 | byte or 0x20000 | pair. note keeps only the first code seen,
  // and single bytes are noted first, so a unit reachable both ways is first guessed as its single
  // byte.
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
  // Units are checked in chunks of 256: the bytes the guesses predict are compared with what the
  // converter writes for the whole chunk.
  for (std::size_t at = 0; at < units.size(); at += 256) {
    const std::size_t end = std::min(units.size(), at + 256);
    const std::u16string_view chunk(units.data() + at, end - at);
    expect.clear();
    for (char16_t u : chunk) {
      const std::uint32_t g = guess[u];
      if (g & 0x20000u) expect.push_back(static_cast<char>((g >> 8) & 0xFF));
      expect.push_back(static_cast<char>(g & 0xFF));
    }
    sys::Utf16ToAnsi(chunk, bytes, cp);
    if (bytes == expect) {
      // The converter agreed on the whole chunk, so every guess in it is taken.
      for (char16_t u : chunk) t->Unit[u] = static_cast<std::uint16_t>(guess[u] & 0xFFFF);
      continue;
    }
    // On any mismatch, each unit of the chunk is encoded alone and the converter's own bytes are
    // stored instead of the guess.
    for (char16_t u : chunk) {
      sys::Utf16ToAnsi(std::u16string_view(&u, 1), bytes, cp);
      std::uint32_t code = 0;
      // A two-byte result is taken only with a lead of 0x80 or more, so its code is 0x8000 or
      // more, the test Utf16ToAnsiInto uses to tell pairs from single bytes.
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

// Each thread remembers the last code page and its tables, so a repeated page costs no lock. The
// map owns every table for the life of the process, so the pointers handed out stay valid. A page
// with no tables is cached as null too.
const TPageTables* Tables() {
  static std::mutex lock;
  static std::map<unsigned, std::unique_ptr<TPageTables>> pages;
  thread_local unsigned lastPage = ~0u;
  thread_local const TPageTables* last = nullptr;
  const unsigned cp = sys::GetSystemCodePage();
  if (cp == lastPage) return last;
  std::lock_guard<std::mutex> guard(lock);
  auto it = pages.find(cp);
  // BuildTables runs under the lock, so a page's tables are built by only one thread.
  if (it == pages.end()) it = pages.emplace(cp, BuildTables(cp)).first;
  lastPage = cp;
  last = it->second.get();
  return last;
}

}  // namespace

const TPageTables* SystemPageTables() { return Tables(); }

std::size_t Utf16ToAnsiInto(const TPageTables* Page, const unsigned char* Units, std::size_t N, unsigned char* Out,
                            std::size_t Cap) {
  // Units are read with memcpy, so the input may have any alignment. A Unit entry of 0x8000 or
  // more is a lead/trail pair, any other non-zero entry is one byte, and 0 gives kNotQuick.
  // Example: an entry of 0x8140 writes 0x81 then 0x40.
  if (Page == nullptr) return kNotQuick;
  std::size_t k = 0;
  for (std::size_t i = 0; i < N; ++i) {
    char16_t u;
    std::memcpy(&u, Units + 2 * i, 2);
    const std::uint32_t code = Page->Unit[u];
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
inline std::uint32_t NextAnsiUnit(const TPageTables* Page, const unsigned char* b, std::size_t n, std::size_t& i) {
  // Single entries already carry the 0x10000 marker; Pair entries do not, so the marker is added
  // below.
  if (!Page->Lead[b[i]]) return Page->Single[b[i++]];
  // A lead byte in the last position has no trail to pair with.
  if (i + 1 >= n) return 0;
  const std::uint32_t u = Page->Pair[(b[i] << 8) | b[i + 1]];
  i += 2;
  return u != 0 ? 0x10000u | u : 0u;
}

}  // namespace

std::size_t AnsiToUtf16Into(const TPageTables* Page, const unsigned char* b, std::size_t n, unsigned char* Out,
                            std::size_t& Utf8) {
  if (Page == nullptr) return kNotQuick;
  // u8 adds 1, 2 or 3 bytes per unit by its range. Example: unit 0xE9 adds 2. Utf8 is set only on
  // success.
  std::size_t i = 0, k = 0, u8 = 0;
  while (i < n) {
    const std::uint32_t u = NextAnsiUnit(Page, b, n, i);
    if (u == 0) return kNotQuick;
    const auto unit = static_cast<char16_t>(u);
    // Pair never holds a surrogate, so this catches a Single entry whose unit is one.
    if (unit >= 0xD800 && unit <= 0xDFFF) return kNotQuick;
    u8 += unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3;
    std::memcpy(Out + 2 * k, &unit, 2);
    ++k;
  }
  Utf8 = u8;
  return k;
}

std::size_t AnsiToUtf16Quick(const unsigned char* b, std::size_t n, char16_t* Out) {
  // Uses the current system code page's tables. Unlike AnsiToUtf16Into it does not turn away
  // surrogate units.
  const TPageTables* t = Tables();
  if (t == nullptr) return kNotQuick;
  std::size_t i = 0, k = 0;
  while (i < n) {
    const std::uint32_t u = NextAnsiUnit(t, b, n, i);
    if (u == 0) return kNotQuick;
    // The cast drops the 0x10000 marker and keeps the unit.
    Out[k++] = static_cast<char16_t>(u);
  }
  return k;
}

void AnsiToUtf16(std::string_view Bytes, std::u16string& Out) {
  // A byte or a lead/trail pair gives at most one unit, so the byte count is enough room.
  Out.resize(Bytes.size());
  const std::size_t n =
      AnsiToUtf16Quick(reinterpret_cast<const unsigned char*>(Bytes.data()), Bytes.size(), Out.data());
  if (n != kNotQuick) {
    Out.resize(n);
    return;
  }
  // The whole text goes to the platform converter, not only the part the tables could not answer.
  sys::AnsiToUtf16(Bytes, Out);
}

bool Utf16ToAnsiQuick(std::u16string_view Text, std::string& Out) {
  // A unit gives at most two bytes: room for twice the units is never short.
  Out.resize(Text.size() * 2);
  const std::size_t n = Utf16ToAnsiInto(Tables(), reinterpret_cast<const unsigned char*>(Text.data()), Text.size(),
                                        reinterpret_cast<unsigned char*>(Out.data()), Out.size());
  // On false, Out holds a partial result of twice the length; Utf16ToAnsi then passes the text to
  // the platform converter.
  if (n == kNotQuick) return false;
  Out.resize(n);
  return true;
}

void Utf16ToAnsi(std::u16string_view Text, std::string& Out) {
  if (!Utf16ToAnsiQuick(Text, Out)) sys::Utf16ToAnsi(Text, Out);
}

}  // namespace vlxtext
