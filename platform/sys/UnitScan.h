// Copying UTF-16 units out of a fixed-size slot that ends at its first zero unit (a record's text
// field), in one pass that also finds the end.
#pragma once

#include <cstddef>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace sys {

// The units at Src (any alignment) before the first zero unit, at most Cap, copied to Out (room for Cap
// units) on the way; returns their count. Each piece is stored as it was loaded and tested: copying the
// slot whole and then scanning the copy made the scan load what the copy had only just stored, in
// pieces the processor could not forward from the copy's wider stores, and stall. Nothing past
// Src + 2 * Cap is read.
[[gnu::always_inline]] inline std::size_t CopyUnitsBeforeZero(const unsigned char* Src, std::size_t Cap,
                                                               char16_t* Out) {
  std::size_t i = 0;
#ifdef __SSE2__
  for (; i + 8 <= Cap; i += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Src + 2 * i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Out + i), v);
    const auto zero = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(v, _mm_setzero_si128())));
    if (zero != 0) return i + static_cast<std::size_t>(__builtin_ctz(zero)) / 2;
  }
  if (i + 4 <= Cap) {
    const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(Src + 2 * i));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(Out + i), v);
    // The load's upper half is zero, not units of the slot.
    const auto zero = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(v, _mm_setzero_si128()))) & 0xFFu;
    if (zero != 0) return i + static_cast<std::size_t>(__builtin_ctz(zero)) / 2;
    i += 4;
  }
#endif
  for (; i < Cap; ++i) {
    char16_t u;
    std::memcpy(&u, Src + 2 * i, 2);
    if (u == 0) return i;
    Out[i] = u;
  }
  return Cap;
}

}  // namespace sys
