/*
 * Searches a text for one plain needle, or for the first of two, by comparing the first and last
 * needle bytes at 32 places at once. The whole needle is confirmed only where both ends agree.
 * Each searcher is inlined into an AVX2 function and a baseline function. The public entry points
 * check their arguments, keep the chosen variant in a static and hand it to find_paced.
 */
#include "logs/optimization/literal_search.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "common/cpu_dispatch.hpp"
#include "logs/optimization/byte_blocks.hpp"
#include "logs/paced_search.hpp"

namespace kelvane::logs::optimization {
namespace {

// Bytes set at the places p .. p + 31 where the first and the last byte of the needle
// (`last` places apart) both agree.
[[gnu::always_inline]] inline void ends_agree(const char* p, size_t last, uint8_t front,
                                              uint8_t back, Bytes& hit) {
  Bytes first, final;
  std::memcpy(&first, p, kBlock);
  std::memcpy(&final, p + last, kBlock);
  // Each vector comparison yields 0xFF where true, so the AND leaves 0xFF only where both ends
  // agree; for "EXIT:" that is an 'E' with a ':' four bytes later.
  hit = (first == front) & (final == back);
}

// Two blocks per step, so that most steps end after one test of 64 places. Inlined into an
// AVX2 and a baseline variant below.
[[gnu::always_inline]] inline size_t find_from(std::string_view text, std::string_view needle,
                                               size_t pos) {
  const size_t last = needle.size() - 1;
  const uint8_t front = static_cast<uint8_t>(needle.front());
  const uint8_t back = static_cast<uint8_t>(needle.back());
  const char* data = text.data();
  // The bound keeps the second block's last-byte load, which reaches pos + 32 + last + 31, inside
  // the text. Every candidate's whole needle then fits too, so memcmp needs no size check.
  for (; pos + last + 2 * kBlock <= text.size(); pos += 2 * kBlock) {
    Bytes low, high;
    ends_agree(data + pos, last, front, back, low);
    ends_agree(data + pos + kBlock, last, front, back, high);
    if (!any_set(low | high)) continue;
    // The low block fills bits 0 to 31 and the high block bits 32 to 63. Clearing the lowest bit
    // on each pass visits candidates in text order, so the first confirmed one is the first
    // occurrence.
    for (uint64_t mask = bit_mask(low) | uint64_t{bit_mask(high)} << kBlock; mask != 0;
         mask &= mask - 1) {
      const size_t at = pos + std::countr_zero(mask);
      if (std::memcmp(data + at, needle.data(), needle.size()) == 0) return at;
    }
  }
  // Places too close to the end for two full blocks are checked one at a time.
  for (; pos + needle.size() <= text.size(); ++pos) {
    if (std::memcmp(data + pos, needle.data(), needle.size()) == 0) return pos;
  }
  return std::string_view::npos;
}

// Places are compared in blocks of 32 while both needles fit whole; the rest one by one.
// Inlined into an AVX2 and a baseline variant below.
[[gnu::always_inline]] inline size_t find_either_from(std::string_view text, std::string_view a,
                                                      std::string_view b, size_t pos) {
  const char* data = text.data();
  const size_t reach = std::max(a.size(), b.size()) - 1;
  // reach is the longer needle's length minus one, so the loads at pos + a.size() - 1 and pos +
  // b.size() - 1 both stay inside the text.
  for (; pos + reach + kBlock <= text.size(); pos += kBlock) {
    Bytes at, a_last, b_last;
    std::memcpy(&at, data + pos, kBlock);
    std::memcpy(&a_last, data + pos + a.size() - 1, kBlock);
    std::memcpy(&b_last, data + pos + b.size() - 1, kBlock);
    const Bytes hit =
        ((at == static_cast<uint8_t>(a.front())) & (a_last == static_cast<uint8_t>(a.back()))) |
        ((at == static_cast<uint8_t>(b.front())) & (b_last == static_cast<uint8_t>(b.back())));
    if (!any_set(hit)) continue;
    for (uint32_t mask = bit_mask(hit); mask != 0; mask &= mask - 1) {
      const size_t place = pos + std::countr_zero(mask);
      if (text.compare(place, a.size(), a) == 0 || text.compare(place, b.size(), b) == 0) {
        return place;
      }
    }
  }
  for (; pos < text.size(); ++pos) {
    // compare clips the substring at the end of the text, so a needle that would run past the end
    // does not count as found.
    if (text.compare(pos, a.size(), a) == 0 || text.compare(pos, b.size(), b) == 0) return pos;
  }
  return std::string_view::npos;
}

__attribute__((target("avx2"))) size_t find_avx2(std::string_view text, std::string_view needle,
                                                 size_t pos) {
  return find_from(text, needle, pos);
}

size_t find_baseline(std::string_view text, std::string_view needle, size_t pos) {
  return find_from(text, needle, pos);
}

__attribute__((target("avx2"))) size_t find_either_avx2(std::string_view text, std::string_view a,
                                                        std::string_view b, size_t pos) {
  return find_either_from(text, a, b, pos);
}

size_t find_either_baseline(std::string_view text, std::string_view a, std::string_view b,
                            size_t pos) {
  return find_either_from(text, a, b, pos);
}

}  // namespace

size_t find_either(std::string_view text, std::string_view a, std::string_view b, size_t from) {
  // Empty needles and a start beyond the text give npos without any search.
  if (a.empty() || b.empty() || from > text.size()) return std::string_view::npos;
  // A function-local static is initialised once, on the first call, so the variant chosen then is
  // kept for the rest of the process.
  static const auto variant = avx2_or_baseline(find_either_avx2, find_either_baseline);
  return find_paced(text, from, std::max(a.size(), b.size()) - 1,
                    [&](std::string_view view, size_t pos) { return variant(view, a, b, pos); });
}

size_t find_literal(std::string_view text, std::string_view needle, size_t from) {
  if (needle.empty() || from > text.size()) return std::string_view::npos;
  static const auto variant = avx2_or_baseline(find_avx2, find_baseline);
  return find_paced(text, from, needle.size() - 1,
                    [&](std::string_view view, size_t pos) { return variant(view, needle, pos); });
}

}  // namespace kelvane::logs::optimization
