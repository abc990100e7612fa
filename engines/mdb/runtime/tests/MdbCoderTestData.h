// The data the coder tests (compression, PPM) feed their coders: text that compresses well and noise
// that does not.
#pragma once

#include <cstddef>
#include <random>
#include <vector>

#include "platform/rtl/String.h"

// N bytes that compress well: the bytes of Words taken at the stride Num/Den, round its first Period.
inline std::vector<Byte> PhraseBytes(std::size_t N, const char* Words, std::size_t Num, std::size_t Den,
                                     std::size_t Period) {
  std::vector<Byte> v(N);
  for (std::size_t i = 0; i < N; ++i) v[i] = Byte(Words[(i * Num / Den) % Period]);
  return v;
}

// N bytes that do not compress: one draw each of a generator seeded with Seed.
inline std::vector<Byte> NoiseBytes(std::size_t N, unsigned Seed) {
  std::mt19937 Rng(Seed);
  std::vector<Byte> v(N);
  for (auto& b : v) b = Byte(Rng());
  return v;
}
