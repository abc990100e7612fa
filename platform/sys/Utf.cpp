#include "platform/sys/Utf.h"

#include <bit>
#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace sys {

namespace {
constexpr char32_t kReplacement = 0xFFFD;

}  // namespace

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

std::size_t Utf16ToUtf8Into(std::u16string_view s, char* Out, bool& NonAscii, std::size_t Limit) {
  auto* o = reinterpret_cast<unsigned char*>(Out);
  const char16_t* p = s.data();
  const std::size_t n = s.size();
  NonAscii = false;
  std::size_t i = 0;
#ifdef __SSE2__
  // ASCII eight units at a time, then four.
  const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF80));
  for (; i + 8 <= n; i += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, high), _mm_setzero_si128())) != 0xFFFF) break;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o), _mm_packus_epi16(v, v));
    o += 8;
  }
  if (i + 4 <= n) {
    const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + i));
    if ((_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, high), _mm_setzero_si128())) & 0xFF) == 0xFF) {
      const int four = _mm_cvtsi128_si32(_mm_packus_epi16(v, v));
      std::memcpy(o, &four, 4);
      o += 4;
      i += 4;
    }
  }
#endif
  for (; i < n && p[i] < 0x80; ++i) *o++ = static_cast<unsigned char>(p[i]);
  if (i == n) return static_cast<std::size_t>(o - reinterpret_cast<unsigned char*>(Out));
  NonAscii = true;
  // Each unit left adds one to three bytes: the limit needs watching only when three a unit could
  // reach it, and then it stops the encoding once it is certain.
  const std::size_t done = static_cast<std::size_t>(o - reinterpret_cast<unsigned char*>(Out));
  const bool watch = Limit != ~std::size_t{0} && done + 3 * (n - i) >= Limit;
  for (; i < n; ++i) {
    if (watch && static_cast<std::size_t>(o - reinterpret_cast<unsigned char*>(Out)) + (n - i) >= Limit) return Limit;
    char32_t c = p[i];
    if (c < 0x80) {
      *o++ = static_cast<unsigned char>(c);
      continue;
    }
    if (c >= 0x800 && (c & 0xF800) != 0xD800) {
      *o++ = static_cast<unsigned char>(0xE0 | (c >> 12));
      *o++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
      *o++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
      continue;
    }
    if (c < 0x800) {
      *o++ = static_cast<unsigned char>(0xC0 | (c >> 6));
      *o++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
      continue;
    }
    if (c <= 0xDBFF && i + 1 < n && p[i + 1] >= 0xDC00 && p[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (p[i + 1] - 0xDC00);
      ++i;
      *o++ = static_cast<unsigned char>(0xF0 | (c >> 18));
      *o++ = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
      *o++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
      *o++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
      continue;
    }
    // An unpaired surrogate: U+FFFD.
    *o++ = 0xEF;
    *o++ = 0xBF;
    *o++ = 0xBD;
  }
  return static_cast<std::size_t>(o - reinterpret_cast<unsigned char*>(Out));
}

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  Utf8ToUtf16(text, out);
  return out;
}

void Utf8ToUtf16(std::string_view text, std::u16string& out) {
  // Never more units than bytes: sized once, filled through a pointer, cut to what was written.
  out.resize(text.size());
  char16_t* o = out.data();
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char b = s[i];
    if (b < 0x80) {
      *o++ = b;
      ++i;
      continue;
    }
    char32_t c;
    size_t extra;
    if ((b & 0xE0) == 0xC0) { c = b & 0x1F; extra = 1; }
    else if ((b & 0xF0) == 0xE0) { c = b & 0x0F; extra = 2; }
    else if ((b & 0xF8) == 0xF0) { c = b & 0x07; extra = 3; }
    else { *o++ = static_cast<char16_t>(kReplacement); ++i; continue; }
    bool ok = true;
    for (size_t k = 1; k <= extra; ++k) {
      if (i + k >= n || (s[i + k] & 0xC0) != 0x80) { ok = false; break; }
      c = (c << 6) | (s[i + k] & 0x3F);
    }
    const bool overlong = (extra == 1 && c < 0x80) || (extra == 2 && c < 0x800) || (extra == 3 && c < 0x10000);
    if (!ok || overlong || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      *o++ = static_cast<char16_t>(kReplacement);
      ++i;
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

std::size_t Utf8ToUtf16Quick(const unsigned char* b, std::size_t n, unsigned char* Out, std::size_t Cap) {
  std::size_t i = 0, k = 0;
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
            if ((kBadTop >> (c >> 11)) & 1u) return kUtf8NotQuick;
            const auto u = static_cast<char16_t>(c);
            std::memcpy(Out + 2 * k, &u, 2);
            ++k;
            i += 3;
          }
          if (i == n) break;
        }
      }
      if (k == Cap) return kUtf8NotQuick;
      const unsigned c0 = b[i];
      unsigned c;
      if (c0 < 0x80) {
        c = c0;
        ++i;
      } else if (c0 - 0xE0u < 0x10u && i + 2 < n) {
        const unsigned b1 = b[i + 1], b2 = b[i + 2];
        // Both trail bytes 0x80..0xBF, no overlong form, no surrogate.
        if (((b1 ^ 0x80u) | (b2 ^ 0x80u)) >= 0x40u) return kUtf8NotQuick;
        c = ((c0 & 0x0Fu) << 12) | ((b1 & 0x3Fu) << 6) | (b2 & 0x3Fu);
        if (c < 0x800 || (c & 0xF800u) == 0xD800u) return kUtf8NotQuick;
        i += 3;
      } else if (c0 - 0xC2u < 0x1Eu && i + 1 < n && (b[i + 1] ^ 0x80u) < 0x40u) {
        c = ((c0 & 0x1Fu) << 6) | (b[i + 1] & 0x3Fu);
        i += 2;
      } else {
        return kUtf8NotQuick;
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

}  // namespace sys
