// platform/sys: the operating-system layer of the stand-in platform: text encodings (UTF-8, UTF-16 and the
// system code page), locale collation and casing over ICU. It owns the process-wide code page setting.
// It calls nothing of ours; platform/rtl and everything above it call it for every text conversion.
//
// Headers: Utf.h (UTF-8 ⇄ UTF-16), CodePage.h (the system code page, 8-bit ⇄ UTF-16), Collation.h
// (CompareStringA/W, locale casing).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace sys {

// Unpaired surrogates and malformed UTF-8 become U+FFFD: a conversion never fails.
std::string Utf16ToUtf8(std::u16string_view text);
std::u16string Utf8ToUtf16(std::string_view text);
// The same, replacing the content of `out` (its capacity is reused: no allocation once it is large
// enough).
void Utf16ToUtf8(std::u16string_view text, std::string& out);
void Utf8ToUtf16(std::string_view text, std::u16string& out);

// How many U+FFFD malformed UTF-8 gives. PerByte (the decoders above): each byte that does not start a
// well-formed sequence gives one, so a broken sequence gives one per byte. PerSequence: a byte that can
// lead a sequence (C2..F4) and the trail bytes after it, up to the sequence's length, give one together
// (a cut or overlong sequence, a surrogate or a code point past U+10FFFF); any other byte gives one.
// Stored texts keep the decoding they were written with, so both stay.
enum class TUtf8Malformed { PerByte, PerSequence };
void Utf8ToUtf16(std::string_view text, std::u16string& out, TUtf8Malformed Malformed);
// The same encoding straight into memory the caller owns, in one pass: `out` has room for three bytes
// a unit; returns the bytes written. With a Limit it may stop early once the result is sure to reach
// Limit bytes, and then returns a count >= Limit (a saver that falls back to another form past a size
// need not encode the rest).
// Units may stand at any address: units kept in byte buffers need no char16_t view, which would
// claim an alignment they need not have.
std::size_t Utf16ToUtf8Into(const void* Units, std::size_t Count, char* out, bool& NonAscii,
                            std::size_t Limit = ~std::size_t{0});
inline std::size_t Utf16ToUtf8Into(std::u16string_view text, char* out, bool& NonAscii,
                                   std::size_t Limit = ~std::size_t{0}) {
  return Utf16ToUtf8Into(text.data(), text.size(), out, NonAscii, Limit);
}

// Bytes Utf16ToUtf8 makes of `text` (an unpaired surrogate counts as U+FFFD, three bytes); NonAscii
// tells whether any unit is outside ASCII. Inline: the savers size every text value with it.
inline std::size_t Utf8Length(std::u16string_view text, bool& NonAscii) {
  std::size_t n = 0;
  NonAscii = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c < 0x80) {
      ++n;
      continue;
    }
    NonAscii = true;
    if (c < 0x800) {
      n += 2;
    } else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      n += 4;
      ++i;
    } else {
      n += 3;
    }
  }
  return n;
}

// Well-formed UTF-8 of one- to three-byte sequences straight into memory the caller owns, as UTF-16
// units at any alignment, at most Cap of them: the decoders of stored texts take it first. Returns the
// units written, or kNotQuick for anything else (a four-byte, overlong, surrogate or malformed
// sequence, or no room left), for which Utf8ToUtf16 gives the answer. A byte gives at most one unit, so
// Cap = N never runs short.
// What every quick form (here and in CodePageTables.h) returns where it does not answer.
inline constexpr std::size_t kNotQuick = ~std::size_t{0};
std::size_t Utf8ToUtf16Quick(const unsigned char* Bytes, std::size_t N, unsigned char* Out, std::size_t Cap);
// Its steps that read no byte past N, from byte I and unit K on.
std::size_t Utf8ToUtf16QuickFrom(const unsigned char* Bytes, std::size_t N, std::size_t I, std::size_t K,
                                 unsigned char* Out, std::size_t Cap);
// The same where Readable bytes (Readable >= N) can be read from Bytes: a text inside a larger buffer,
// read sixteen bytes at a time up to its end. Nothing past N is decoded. Inline: the texts of a record
// are short, and a call would cost each a fifth more.
[[gnu::always_inline]] inline std::size_t Utf8ToUtf16Quick(const unsigned char* b, std::size_t n, std::size_t Readable,
                                                          unsigned char* Out, std::size_t Cap) {
  std::size_t i = 0, k = 0;
#ifdef __SSE2__
  // Sixteen bytes at a time while sixteen can be read and sixteen units fit: an ASCII run widened
  // whole, then up to four three-byte characters decoded side by side. A text of a few Chinese
  // characters after some ASCII (a name, an address) takes a step or two and no branch on how many
  // characters it holds, where one at a time the loop's end is mispredicted in most texts.
  while (i + 16 <= Readable && k + 16 <= Cap) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    const std::size_t left = n - i;
    const unsigned inText = left >= 16 ? 0xFFFFu : (1u << left) - 1;
    const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(v)) & inText;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Out + 2 * k), _mm_unpacklo_epi8(v, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Out + 2 * k + 16), _mm_unpackhi_epi8(v, zero));
    if (high == 0) {
      const std::size_t run = left < 16 ? left : 16;
      k += run;
      i += run;
      if (i == n) return k;
      continue;
    }
    const auto run = static_cast<unsigned>(__builtin_ctz(high));
    k += run;
    i += run;
    if (i + 16 <= Readable && k + 4 <= Cap) {
      // Lead and trail bytes in the places of up to four three-byte characters (bits 0, 3, 6, 9 lead,
      // the others trail); the run ends at the first byte out of place, or at the text's end.
      const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
      const auto bytes = [&w](int Mask, int Value) {
        return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(
            _mm_and_si128(w, _mm_set1_epi8(static_cast<char>(Mask))), _mm_set1_epi8(static_cast<char>(Value)))));
      };
      const unsigned lead = bytes(0xF0, 0xE0);
      const unsigned trail = bytes(0xC0, 0x80);
      const std::size_t rest = n - i;
      const unsigned end = rest >= 12 ? 1u << 12 : 1u << rest;
      const auto chars = static_cast<unsigned>(__builtin_ctz((lead ^ 0x249u) | (trail ^ 0xDB6u) | end)) / 3;
      if (chars != 0) {
        // Character j's three bytes in 32-bit lane j, lead byte lowest.
        const __m128i g = _mm_unpacklo_epi64(_mm_unpacklo_epi32(w, _mm_srli_si128(w, 3)),
                                             _mm_unpacklo_epi32(_mm_srli_si128(w, 6), _mm_srli_si128(w, 9)));
        const __m128i c =
            _mm_or_si128(_mm_or_si128(_mm_slli_epi32(_mm_and_si128(g, _mm_set1_epi32(0x0F)), 12),
                                      _mm_and_si128(_mm_srli_epi32(g, 2), _mm_set1_epi32(0xFC0))),
                         _mm_and_si128(_mm_srli_epi32(g, 16), _mm_set1_epi32(0x3F)));
        const __m128i bad =
            _mm_or_si128(_mm_cmplt_epi32(c, _mm_set1_epi32(0x800)),
                         _mm_cmpeq_epi32(_mm_and_si128(c, _mm_set1_epi32(0xF800)), _mm_set1_epi32(0xD800)));
        if (static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(bad))) & ((1u << chars) - 1)) return kNotQuick;
        // Sign-extended from sixteen bits, so that the saturating pack keeps every unit as it is.
        const __m128i units = _mm_srai_epi32(_mm_slli_epi32(c, 16), 16);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(Out + 2 * k), _mm_packs_epi32(units, units));
        k += chars;
        i += 3 * chars;
        if (i == n) return k;
        continue;
      }
    }
    // Anything else (a two-byte character, a broken sequence) from here on by the steps below.
    break;
  }
  if (i == n) return k;
#endif
  (void)Readable;
  return Utf8ToUtf16QuickFrom(b, n, i, k, Out, Cap);
}

// Length in bytes of the UTF-8 sequence that starts at text[pos] when it is well formed, else 1.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t pos);

}  // namespace sys
