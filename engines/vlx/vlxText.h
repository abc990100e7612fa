// Text conversions on the stream formats' per-value paths. They give exactly what the platform's
// converters give (platform/sys Utf.h and CodePage.h) and only make them cheaper: UTF-8 is encoded in
// one pass into the caller's buffer, and the system code page's characters are memoised per code page
// in tables filled from the platform's own converter, so a value costs table look-ups instead of a
// converter run. Text the tables cannot answer for (a byte sequence that does not decode, a character
// the page has no round trip for, a page with more than two bytes a character) goes to the platform's
// converter as a whole.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sys/Utf.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace vlxtext {

// The UTF-8 length TWriter::WriteString chooses its encoding by.
using sys::Utf8Length;
// Writes exactly Utf8Length(Text) bytes to Out.
void EncodeUtf8(std::u16string_view Text, char* Out);
// The same in one pass: Out has room for 3 bytes a unit; returns the bytes written. With a Limit, it
// may stop early once the result is sure to reach Limit bytes, and then returns a count >= Limit.
std::size_t EncodeUtf8Counted(std::u16string_view Text, char* Out, bool& NonAscii,
                              std::size_t Limit = ~std::size_t{0});
// sys::Utf8ToUtf16 into Out (its capacity is reused).
void DecodeUtf8(std::string_view Bytes, std::u16string& Out);

// Quick forms over raw buffers. They return kNotQuick (or false) where they do not answer; the caller
// then takes the general form above.
inline constexpr std::size_t kNotQuick = ~std::size_t{0};
// UTF-8 of one- to three-byte well-formed sequences into Out (room for N + 16 units: it may write up
// to 16 units past the end of what it returns); the units written. Readable: the bytes that can be
// read from Bytes, N or more (a text inside a stream's buffer), so that it reads sixteen at a time.
inline std::size_t DecodeUtf8Quick(const unsigned char* Bytes, std::size_t N, char16_t* Out,
                                   std::size_t Readable = 0) {
  // A byte gives at most one unit: the room is never short.
  return sys::Utf8ToUtf16Quick(Bytes, N, std::max(N, Readable), reinterpret_cast<unsigned char*>(Out), N + 16);
}
// 8-bit text that is all ASCII, widened.
std::size_t AsciiToUtf16(const unsigned char* Bytes, std::size_t N, char16_t* Out);
// System code page bytes the tables answer for entirely, into Out (room for N units).
std::size_t AnsiToUtf16Quick(const unsigned char* Bytes, std::size_t N, char16_t* Out);
// Text the code page tables answer for entirely.
bool Utf16ToAnsiQuick(std::u16string_view Text, std::string& Out);

// One code page's characters as the platform's converter gives them. Decode: per byte (single-byte
// characters) 0x10000 | unit, per lead/trail pair the unit (never a surrogate); 0 where the table cannot
// answer. Encode: per UTF-16 unit the byte, or lead << 8 | trail (a lead byte is 0x80 or more, so a pair
// is 0x8000 or more); 0 where it cannot. Sixteen-bit entries: the tables are read at random (one
// character of a name each) and half the size stays twice as well in the cache. AsciiSame: bytes 1 to
// 0x7F are their own units, so a run of them needs no table.
struct TPageTables {
  bool Lead[256] = {};
  bool AsciiSame = false;
  std::uint32_t Single[256] = {};
  std::vector<std::uint16_t> Pair;
  std::vector<std::uint16_t> Unit;
};

// Forms that write straight into a record's slot or block (any alignment), never past Cap: a value is
// converted where it is kept, without a buffer in between. kNotQuick where the quick forms above would
// not answer or the result does not fit; Out may then hold anything.
// The system code page's tables, looked up once for a run of values; null when there are none.
const TPageTables* SystemPageTables();
// N UTF-16 units at Units into Page's bytes, at most Cap of them.
std::size_t Utf16ToAnsiInto(const TPageTables* Page, const unsigned char* Units, std::size_t N, unsigned char* Out,
                            std::size_t Cap);
// N bytes of Page's text into Out as UTF-16 units (room for N units); Utf8 gets the UTF-8 length of the
// units. kNotQuick also for a surrogate unit, whose UTF-8 length depends on its neighbour.
std::size_t AnsiToUtf16Into(const TPageTables* Page, const unsigned char* Bytes, std::size_t N, unsigned char* Out,
                            std::size_t& Utf8);
// What a unit's UTF-8 takes beyond one byte, by the unit's top nine bits: one load a unit instead of
// two comparisons.
inline constexpr std::array<unsigned char, 512> kUtf8Extra = [] {
  std::array<unsigned char, 512> t{};
  for (std::size_t i = 0; i < t.size(); ++i) t[i] = static_cast<unsigned char>((i != 0) + (i >= 16));
  return t;
}();

// A code-page text slot of Cap bytes (any alignment), its text ending at its first zero byte or at Cap,
// converted into Out (room for Cap units, any alignment) as UTF-16 in the same pass that finds the end:
// AnsiToUtf16Into of the text, which the caller then need not scan first. Bytes gets the text's length,
// Utf8 the UTF-8 length of the units, Ascii whether no byte is 0x80 or more. kNotQuick where
// AnsiToUtf16Into would not answer, and for a page whose ASCII bytes are not their own units (the runs
// of ASCII are widened without the table); Bytes, Utf8 and Out may then hold anything.
[[gnu::always_inline]] inline std::size_t AnsiSlotToUtf16(const TPageTables* Page, const unsigned char* P,
                                                          std::size_t Cap, unsigned char* Out, std::size_t& Bytes,
                                                          std::size_t& Utf8, bool& Ascii) {
  if (Page == nullptr || !Page->AsciiSame) return kNotQuick;
  // i bytes read give k units; extra is what the UTF-8 of the units takes beyond one byte a unit.
  std::size_t i = 0, k = 0, extra = 0;
  bool ascii = true;
  for (;;) {
    // A run of ASCII eight bytes at a time: the lowest byte that is zero or 0x80 or more stops it (a
    // borrow from a zero byte marks only bytes above it). The eight are widened whole: the units past
    // the stop are overwritten next or lie past the text, and Out has room for them since i + 8 <= Cap.
    bool stopped = false;
    while (i + 8 <= Cap) {
      std::uint64_t w;
      std::memcpy(&w, P + i, 8);
      const std::uint64_t ends = ((w - 0x0101010101010101u) | w) & 0x8080808080808080u;
#ifdef __SSE2__
      const __m128i v = _mm_cvtsi64_si128(static_cast<long long>(w));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(Out + 2 * k), _mm_unpacklo_epi8(v, _mm_setzero_si128()));
#else
      for (std::size_t j = 0; j < 8; ++j) {
        const auto u = static_cast<char16_t>((w >> (8 * j)) & 0xFF);
        std::memcpy(Out + 2 * (k + j), &u, 2);
      }
#endif
      if (ends != 0) {
        const std::size_t before = static_cast<std::size_t>(std::countr_zero(ends)) / 8;
        i += before;
        k += before;
        stopped = true;
        break;
      }
      i += 8;
      k += 8;
    }
    if (!stopped) {
      // Fewer than eight bytes left: one at a time.
      for (; i < Cap && P[i] - 1u < 0x7Fu; ++i, ++k) {
        const auto u = static_cast<char16_t>(P[i]);
        std::memcpy(Out + 2 * k, &u, 2);
      }
      if (i == Cap) break;
    }
    // At a zero byte (the end) or a character that is not ASCII, then the ones that follow it.
    unsigned b = P[i];
    if (b == 0) break;
    ascii = false;
    for (;;) {
      std::uint32_t u;
      if (Page->Lead[b]) {
        if (i + 1 >= Cap) return kNotQuick;
        u = Page->Pair[(b << 8) | P[i + 1]];
        if (u == 0) return kNotQuick;
        i += 2;
      } else {
        u = Page->Single[b];
        if (u == 0) return kNotQuick;
        u &= 0xFFFFu;
        if (u - 0xD800u < 0x800u) return kNotQuick;
        ++i;
      }
      const auto unit = static_cast<char16_t>(u);
      std::memcpy(Out + 2 * k, &unit, 2);
      ++k;
      extra += kUtf8Extra[u >> 7];
      if (i == Cap) break;
      b = P[i];
      if (b < 0x80u) break;
    }
    if (i == Cap || b == 0) break;
  }
  Bytes = i;
  Utf8 = k + extra;
  Ascii = ascii;
  return k;
}

// DecodeUtf8Quick into at most Cap units.
inline std::size_t DecodeUtf8Into(const unsigned char* Bytes, std::size_t N, unsigned char* Out, std::size_t Cap,
                                  std::size_t Readable = 0) {
  return sys::Utf8ToUtf16Quick(Bytes, N, std::max(N, Readable), Out, Cap);
}

// The system code page's conversions, as sys::AnsiToUtf16 and sys::Utf16ToAnsi give them.
void AnsiToUtf16(std::string_view Bytes, std::u16string& Out);
void Utf16ToAnsi(std::u16string_view Text, std::string& Out);

}  // namespace vlxtext
