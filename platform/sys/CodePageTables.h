// The system code page's characters memoised in tables, for conversions on per-value paths: a value
// costs table look-ups instead of a converter run. The tables are filled from the platform's own
// converter (CodePage.h), so wherever they answer they give exactly what it gives; text they cannot
// answer for (a byte sequence that does not decode, a character the page has no round trip for, a page
// of more than two bytes a character) the caller hands to the converter whole, or the ByTables forms
// below do that for it. One set of tables per code page for the process, built at first use.
#pragma once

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

namespace sys {

// ASCII bytes widened to UTF-16: N units at Out, or kNotQuick (Out then partly written) at a byte of
// 0x80 or more.
std::size_t WidenAscii(const unsigned char* Bytes, std::size_t N, char16_t* Out);
// The eight bytes of W, lowest first, as eight UTF-16 units at Out (any alignment; sixteen bytes).
inline void WidenEight(std::uint64_t W, unsigned char* Out) {
#ifdef __SSE2__
  const __m128i v = _mm_cvtsi64_si128(static_cast<long long>(W));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(Out), _mm_unpacklo_epi8(v, _mm_setzero_si128()));
#else
  for (std::size_t j = 0; j < 8; ++j) {
    const auto u = static_cast<char16_t>((W >> (8 * j)) & 0xFF);
    std::memcpy(Out + 2 * j, &u, 2);
  }
#endif
}

struct TCodePageTables {
  bool Lead[256] = {};
  bool AsciiSame = false;
  std::uint32_t Single[256] = {};
  std::vector<std::uint16_t> Pair;
  std::vector<std::uint16_t> Unit;
};

// Forms that write straight into a record's slot or block (any alignment), never past Cap: a value is
// converted where it is kept, without a buffer in between. kNotQuick where the tables do not answer or
// the result does not fit; Out may then hold anything.
// The system code page's tables, looked up once for a run of values; null when there are none.
const TCodePageTables* SystemCodePageTables();
// N UTF-16 units at Units into Page's bytes, at most Cap of them.
std::size_t Utf16ToAnsiInto(const TCodePageTables* Page, const unsigned char* Units, std::size_t N, unsigned char* Out,
                            std::size_t Cap);
// N bytes of Page's text into Out as UTF-16 units (room for N units); Utf8 gets the UTF-8 length of the
// units. kNotQuick also for a surrogate unit, whose UTF-8 length depends on its neighbour.
std::size_t AnsiToUtf16Into(const TCodePageTables* Page, const unsigned char* Bytes, std::size_t N, unsigned char* Out,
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
[[gnu::always_inline]] inline std::size_t AnsiSlotToUtf16(const TCodePageTables* Page, const unsigned char* P,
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
      WidenEight(w, Out + 2 * k);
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

// Through the system page's tables where they answer, else through the converter: what
// AnsiToUtf16 / Utf16ToAnsi of the system page give.
void AnsiToUtf16ByTables(std::string_view Bytes, std::u16string& Out);
void Utf16ToAnsiByTables(std::u16string_view Text, std::string& Out);
// System code page bytes the tables answer for entirely, into Out (room for N units).
std::size_t AnsiToUtf16Quick(const unsigned char* Bytes, std::size_t N, char16_t* Out);
// Text the system page's tables answer for entirely.
bool Utf16ToAnsiQuick(std::u16string_view Text, std::string& Out);

}  // namespace sys
