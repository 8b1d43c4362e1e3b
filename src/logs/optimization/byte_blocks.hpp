// Blocks of 32 bytes compared at once (GCC vector extensions), shared by the hand-written
// scanners of the optimisation-log analysis. The helpers are inlined into each compiled
// variant (baseline and AVX2) of the scanners that use them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kelvane::logs::optimization {

inline constexpr size_t kBlock = 32;
using Bytes = uint8_t __attribute__((vector_size(kBlock)));

// The set bytes of `hit` (0x00 or 0xFF each) as bits, byte i giving bit i.
[[gnu::always_inline]] inline uint32_t bit_mask(const Bytes& hit) {
  uint64_t lanes[kBlock / 8];
  std::memcpy(lanes, &hit, sizeof lanes);
  uint32_t mask = 0;
  for (size_t k = 0; k < kBlock / 8; ++k) {
    // Gathers the top bit of each of the eight bytes into one byte.
    const uint64_t bits = ((lanes[k] & 0x8080808080808080ull) * 0x0002040810204081ull) >> 56;
    mask |= static_cast<uint32_t>(bits) << (8 * k);
  }
  return mask;
}

// True when any byte of `v` is not zero.
[[gnu::always_inline]] inline bool any_set(const Bytes& v) {
  uint64_t lanes[kBlock / 8];
  std::memcpy(lanes, &v, sizeof lanes);
  return (lanes[0] | lanes[1] | lanes[2] | lanes[3]) != 0;
}

}  // namespace kelvane::logs::optimization
