#include "platform/sys/Utf.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace sys {

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  Utf16ToUtf8(text, out);
  return out;
}

void Utf16ToUtf8(std::u16string_view text, std::string& out) {
  // Sized once, then filled.
  bool non_ascii = false;
  out.resize(Utf8Length(text, non_ascii));
  Utf16ToUtf8Into(text, out.data(), non_ascii);
}

namespace {

constexpr char32_t kReplacement = 0xFFFD;

inline unsigned UnitAt(const unsigned char* P, std::size_t I) {
  char16_t c;
  std::memcpy(&c, P + 2 * I, 2);
  return c;
}

// Units 0x0800..0xFFFF but the surrogates take three bytes. One shift and one bit test a unit: bit k
// of the mask is set when the units k << 11 .. (k << 11) + 0x7FF do (not k = 0, nor k = 27, the
// surrogates).
inline bool TakesThreeBytes(unsigned C) { return (0xF7FFFFFEu >> (C >> 11)) & 1u; }

// Its three bytes in the low three of a little-endian word.
inline std::uint32_t ThreeByteWord(unsigned C) {
  // One multiply places the middle six bits two up and the low six sixteen up; the units' top four bits
  // are cleared first so the two copies do not overlap.
  return 0x8080E0u | (C >> 12) | (((C & 0xFFFu) * 0x10004u) & 0x3F3F00u);
}

#ifdef __SSE2__
// Units I .. I + 7 packed to bytes at O, and how many of them, from the first, are ASCII. The bytes
// past those are junk the caller overwrites. For runs of ASCII inside a text.
inline unsigned PackEight(const unsigned char* P, std::size_t I, unsigned char* O) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(P + 2 * I));
  const auto ascii = static_cast<unsigned>(_mm_movemask_epi8(
      _mm_cmpeq_epi16(_mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xFF80))), _mm_setzero_si128())));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(O), _mm_packus_epi16(v, v));
  return ascii == 0xFFFF ? 8u : static_cast<unsigned>(__builtin_ctz(~ascii)) / 2;
}

#endif

// The encoder past the ASCII head: the units from Q to E (any alignment) into O, Out plus the bytes
// written so far. Every unit gives at least one byte, so even an output sized exactly has a byte past O
// for each unit left: that allows the wide stores below, which write junk past the bytes they count
// for the next units to overwrite. Watch: a Limit to stop at (see Utf16ToUtf8Into).
template <bool Watch>
[[gnu::noinline]] std::size_t EncodeRest(const unsigned char* q, const unsigned char* const e, unsigned char* o,
                                         unsigned char* const Out, const std::size_t Limit) {
  // A unit adds one to three bytes, so the result is sure to reach Limit once the bytes written and
  // the units left reach it. A unit adds at most two to that sum: a run of K units with the sum 2 * K
  // short of Limit cannot reach it, and is taken without a check.
  const unsigned char* const last = e - 2;
  while (q < e) {
    const unsigned char* end = e;
    if constexpr (Watch) {
      const std::size_t sure = static_cast<std::size_t>(o - Out) + static_cast<std::size_t>(e - q) / 2;
      if (sure >= Limit) return Limit;
      end = q + 2 * std::min(static_cast<std::size_t>(e - q) / 2, (Limit - sure + 1) / 2);
    }
    unsigned c = UnitAt(q, 0);
    if (TakesThreeBytes(c)) {
      // A run of them (Chinese text), each in one four-byte store while another unit follows.
      const unsigned char* const stop = std::min(end, last);
      if (q < stop) {
        do {
          const std::uint32_t w = ThreeByteWord(c);
          std::memcpy(o, &w, 4);
          o += 3;
          q += 2;
        } while (q < stop && TakesThreeBytes(c = UnitAt(q, 0)));
        if (q != last || end != e || !TakesThreeBytes(c = UnitAt(q, 0))) continue;
      }
      if (q == last) {
        // The text's last unit: its three bytes exactly.
        const std::uint32_t w = ThreeByteWord(c);
        const auto low = static_cast<std::uint16_t>(w);
        std::memcpy(o, &low, 2);
        o[2] = static_cast<unsigned char>(w >> 16);
        return static_cast<std::size_t>(o + 3 - Out);
      }
      continue;
    }
    if (c < 0x80) {
      // An ASCII run after other text.
      *o++ = static_cast<unsigned char>(c);
      q += 2;
#ifdef __SSE2__
      while (e - q >= 16) {
        const unsigned ascii = PackEight(q, 0, o);
        q += 2 * ascii;
        o += ascii;
        if (ascii < 8) break;
      }
#endif
      while (q < e && (c = UnitAt(q, 0)) < 0x80) {
        *o++ = static_cast<unsigned char>(c);
        q += 2;
      }
      continue;
    }
    if (c < 0x800) {
      // A run of two-byte characters (Latin, Greek, Cyrillic...).
      do {
        o[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
        o[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        o += 2;
        q += 2;
      } while (q < end && (c = UnitAt(q, 0)) - 0x80u < 0x780u);
      continue;
    }
    if (c <= 0xDBFF && q < last) {
      const unsigned low = UnitAt(q, 1);
      if (low - 0xDC00u < 0x400u) {
        const char32_t cp = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        o[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
        o[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
        o[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        o[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        o += 4;
        q += 4;
        continue;
      }
    }
    // An unpaired surrogate: U+FFFD.
    o[0] = 0xEF;
    o[1] = 0xBF;
    o[2] = 0xBD;
    o += 3;
    q += 2;
  }
  return static_cast<std::size_t>(o - Out);
}

}  // namespace

std::size_t Utf16ToUtf8Into(const void* Units, std::size_t Count, char* Target, bool& NonAscii, std::size_t Limit) {
  const auto* p = static_cast<const unsigned char*>(Units);
  auto* const out = reinterpret_cast<unsigned char*>(Target);
  const std::size_t n = Count;
  NonAscii = false;
  std::size_t i = 0;
  // The ASCII head, one byte a unit, so the output stays at out + i: eight units at a time, then four.
  // The blocks are taken while the branch predicts them, which lets a short text's next steps start
  // before the test of the last block is through (a count of ASCII units from the block's mask would
  // make them wait for it).
#ifdef __SSE2__
  const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF80));
  for (; i + 8 <= n; i += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * i));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, high), _mm_setzero_si128())) != 0xFFFF) break;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(v, v));
  }
  if (i + 4 <= n) {
    const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 2 * i));
    if ((_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, high), _mm_setzero_si128())) & 0xFF) == 0xFF) {
      const int four = _mm_cvtsi128_si32(_mm_packus_epi16(v, v));
      std::memcpy(out + i, &four, 4);
      i += 4;
    }
  }
#endif
  while (i < n && UnitAt(p, i) < 0x80) {
    out[i] = static_cast<unsigned char>(UnitAt(p, i));
    ++i;
  }
  if (i == n) return n;
  NonAscii = true;
  // The limit needs watching only when three bytes a unit left could reach it.
  if (Limit != ~std::size_t{0} && i + 3 * (n - i) >= Limit)
    return EncodeRest<true>(p + 2 * i, p + 2 * n, out + i, out, Limit);
#ifdef __SSE2__
  if (i != 0 && n - i <= 4 && n >= 4) {
    // One to four characters of three bytes each after the ASCII head (a name after "Address for "),
    // encoded side by side with no branch on how many there are: the last four units are read (the
    // head's among them stand first and go to a scratch word), each becomes its three bytes in a
    // four-byte word, and the words are stored three bytes apart, each store's fourth byte written over
    // by the next; the last word's three bytes exactly.
    const std::size_t skip = 4 - (n - i);  // head units among the four
    const __m128i c = _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 2 * (n - 4))),
                                         _mm_setzero_si128());
    const __m128i bad =
        _mm_or_si128(_mm_cmplt_epi32(c, _mm_set1_epi32(0x800)),
                     _mm_cmpeq_epi32(_mm_and_si128(c, _mm_set1_epi32(0xF800)), _mm_set1_epi32(0xD800)));
    if ((static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(bad))) >> skip) == 0) {
      const __m128i w = _mm_or_si128(
          _mm_or_si128(_mm_set1_epi32(0x8080E0), _mm_srli_epi32(c, 12)),
          _mm_or_si128(_mm_and_si128(_mm_slli_epi32(c, 2), _mm_set1_epi32(0x3F00)),
                       _mm_and_si128(_mm_slli_epi32(c, 16), _mm_set1_epi32(0x3F0000))));
      unsigned char* const o = out + i;
      const std::uint32_t words[4] = {static_cast<std::uint32_t>(_mm_cvtsi128_si32(w)),
                                      static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(w, 1))),
                                      static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(w, 2))),
                                      static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(w, 3)))};
      unsigned char scratch[4];
      for (std::size_t j = 0; j < 3; ++j) std::memcpy(j < skip ? scratch : o + 3 * (j - skip), &words[j], 4);
      unsigned char* const last = o + 3 * (3 - skip);
      const auto low = static_cast<std::uint16_t>(words[3]);
      std::memcpy(last, &low, 2);
      last[2] = static_cast<unsigned char>(words[3] >> 16);
      return i + 3 * (n - i);
    }
  }
#endif
  return EncodeRest<false>(p + 2 * i, p + 2 * n, out + i, out, Limit);
}

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  Utf8ToUtf16(text, out);
  return out;
}

namespace {

template <TUtf8Malformed Malformed>
void DecodeUtf8(std::string_view text, std::u16string& out) {
  // Never more units than bytes: sized once, filled through a pointer, cut to what was written.
  out.resize(text.size());
  char16_t* o = out.data();
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char b = s[i];
    if (b < 0x80) {
      // ASCII eight bytes at a time: most texts are mostly ASCII.
      std::uint64_t eight;
      while (i + 8 <= n && (std::memcpy(&eight, s + i, 8), (eight & 0x8080808080808080u) == 0)) {
        for (int j = 0; j < 8; ++j) o[j] = static_cast<char16_t>((eight >> (8 * j)) & 0xFF);
        o += 8;
        i += 8;
      }
      if (i < n && s[i] < 0x80) {
        *o++ = s[i];
        ++i;
      }
      continue;
    }
    char32_t c;
    size_t extra;
    constexpr bool kPerSequence = Malformed == TUtf8Malformed::PerSequence;
    // PerSequence takes only the bytes that can lead a well-formed sequence as leads, so that a C0, C1
    // or F5..F7 does not swallow the trail bytes after it.
    if ((b & 0xE0) == 0xC0 && (!kPerSequence || b >= 0xC2)) { c = b & 0x1F; extra = 1; }
    else if ((b & 0xF0) == 0xE0) { c = b & 0x0F; extra = 2; }
    else if ((b & 0xF8) == 0xF0 && (!kPerSequence || b <= 0xF4)) { c = b & 0x07; extra = 3; }
    else { *o++ = static_cast<char16_t>(kReplacement); ++i; continue; }
    size_t k = 1;
    for (; k <= extra; ++k) {
      if (i + k >= n || (s[i + k] & 0xC0) != 0x80) break;
      c = (c << 6) | (s[i + k] & 0x3F);
    }
    const bool ok = k > extra;
    const bool overlong = (extra == 1 && c < 0x80) || (extra == 2 && c < 0x800) || (extra == 3 && c < 0x10000);
    if (!ok || overlong || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      *o++ = static_cast<char16_t>(kReplacement);
      i += kPerSequence ? k : 1;
      continue;
    }
    i += extra + 1;
    if (c >= 0x10000) {
      c -= 0x10000;
      *o++ = static_cast<char16_t>(0xD800 + (c >> 10));
      *o++ = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      *o++ = static_cast<char16_t>(c);
    }
  }
  out.resize(static_cast<size_t>(o - out.data()));
}

}  // namespace

void Utf8ToUtf16(std::string_view text, std::u16string& out) { DecodeUtf8<TUtf8Malformed::PerByte>(text, out); }

void Utf8ToUtf16(std::string_view text, std::u16string& out, TUtf8Malformed Malformed) {
  if (Malformed == TUtf8Malformed::PerSequence) DecodeUtf8<TUtf8Malformed::PerSequence>(text, out);
  else DecodeUtf8<TUtf8Malformed::PerByte>(text, out);
}

std::size_t Utf8SequenceLength(std::string_view text, std::size_t pos) {
  const auto b = static_cast<unsigned char>(text[pos]);
  std::size_t extra;
  char32_t c;
  if (b < 0x80) return 1;
  if ((b & 0xE0) == 0xC0) { c = b & 0x1F; extra = 1; }
  else if ((b & 0xF0) == 0xE0) { c = b & 0x0F; extra = 2; }
  else if ((b & 0xF8) == 0xF0) { c = b & 0x07; extra = 3; }
  else return 1;
  if (pos + extra >= text.size()) return 1;
  for (std::size_t k = 1; k <= extra; ++k) {
    const auto t = static_cast<unsigned char>(text[pos + k]);
    if ((t & 0xC0) != 0x80) return 1;
    c = (c << 6) | (t & 0x3F);
  }
  const bool overlong = (extra == 1 && c < 0x80) || (extra == 2 && c < 0x800) || (extra == 3 && c < 0x10000);
  if (overlong || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 1;
  return extra + 1;
}

std::size_t Utf8ToUtf16QuickFrom(const unsigned char* b, std::size_t n, std::size_t i, std::size_t k,
                                 unsigned char* Out, std::size_t Cap) {
  while (i < n) {
#ifdef __SSE2__
    // ASCII sixteen or eight bytes at a time, as long as that many units still fit.
    for (;;) {
      const __m128i zero = _mm_setzero_si128();
      unsigned run, width;
      if (i + 16 <= n && k + 16 <= Cap) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(v));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(Out + 2 * k), _mm_unpacklo_epi8(v, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(Out + 2 * k + 16), _mm_unpackhi_epi8(v, zero));
        width = 16;
        run = high ? static_cast<unsigned>(__builtin_ctz(high)) : width;
      } else if (i + 8 <= n && k + 8 <= Cap) {
        const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + i));
        const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(v)) & 0xFFu;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(Out + 2 * k), _mm_unpacklo_epi8(v, zero));
        width = 8;
        run = high ? static_cast<unsigned>(__builtin_ctz(high)) : width;
      } else {
        break;
      }
      k += run;
      i += run;
      if (run < width) break;
    }
#endif
    // One sequence at a time, for as long as the wide ASCII steps cannot take over: a run of
    // multi-byte characters (Chinese text) or a short tail.
    while (i < n) {
      if constexpr (std::endian::native == std::endian::little) {
        if (b[i] - 0xE0u < 0x10u) {
          // A run of three-byte characters (Chinese text), each from one four-byte load (the last one
          // of the text from the load that ends with it): one mask tests its lead and trail bytes,
          // a bit of kBadTop its top five bits. Whatever ends the run is left to the step below.
          constexpr std::uint32_t kBadTop = 1u | 1u << (0xD800 >> 11);  // overlong, surrogate
          for (;;) {
            std::uint32_t w;
            if (i + 4 <= n) {
              std::memcpy(&w, b + i, 4);
            } else if (i + 3 == n && i > 0) {
              std::memcpy(&w, b + i - 1, 4);
              w >>= 8;
            } else {
              break;
            }
            if ((w & 0xC0C0F0u) != 0x8080E0u || k == Cap) break;
            const std::uint32_t c = ((w & 0x0Fu) << 12) | ((w >> 2) & 0xFC0u) | ((w >> 16) & 0x3Fu);
            if ((kBadTop >> (c >> 11)) & 1u) return kNotQuick;
            const auto u = static_cast<char16_t>(c);
            std::memcpy(Out + 2 * k, &u, 2);
            ++k;
            i += 3;
          }
          if (i == n) break;
        }
      }
      if (k == Cap) return kNotQuick;
      const unsigned c0 = b[i];
      unsigned c;
      if (c0 < 0x80) {
        c = c0;
        ++i;
      } else if (c0 - 0xE0u < 0x10u && i + 2 < n) {
        const unsigned b1 = b[i + 1], b2 = b[i + 2];
        // Both trail bytes 0x80..0xBF, no overlong form, no surrogate.
        if (((b1 ^ 0x80u) | (b2 ^ 0x80u)) >= 0x40u) return kNotQuick;
        c = ((c0 & 0x0Fu) << 12) | ((b1 & 0x3Fu) << 6) | (b2 & 0x3Fu);
        if (c < 0x800 || (c & 0xF800u) == 0xD800u) return kNotQuick;
        i += 3;
      } else if (c0 - 0xC2u < 0x1Eu && i + 1 < n && (b[i + 1] ^ 0x80u) < 0x40u) {
        c = ((c0 & 0x1Fu) << 6) | (b[i + 1] & 0x3Fu);
        i += 2;
      } else {
        return kNotQuick;
      }
      const auto u = static_cast<char16_t>(c);
      std::memcpy(Out + 2 * k, &u, 2);
      ++k;
#ifdef __SSE2__
      if (i < n && b[i] < 0x80 && i + 8 <= n && k + 8 <= Cap) break;
#endif
    }
  }
  return k;
}

std::size_t Utf8ToUtf16Quick(const unsigned char* b, std::size_t n, unsigned char* Out, std::size_t Cap) {
  return Utf8ToUtf16Quick(b, n, n, Out, Cap);
}

}  // namespace sys
