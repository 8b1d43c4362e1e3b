#include "logs/non_finite_scan.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "logs/paced_search.hpp"

namespace kelvane::logs {
namespace {

constexpr char kCaseBit = 0x20;  // ORed into a byte, folds exactly 'N' to 'n', 'A' to 'a', ...

bool is_word(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool is_word_at(std::string_view text, size_t i) {
  const char a = text[i] | kCaseBit, b = text[i + 1] | kCaseBit, c = text[i + 2] | kCaseBit;
  return (a == 'n' && b == 'a' && c == 'n') || (a == 'i' && b == 'n' && c == 'f');
}

// The three letters at `i` stand alone: no word character before or after them.
bool stands_alone(std::string_view text, size_t i) {
  return (i == 0 || !is_word(text[i - 1])) && (i + 3 == text.size() || !is_word(text[i + 3]));
}

// The first match at or after `from`: the letters' surroundings are read from `text`.
size_t find_from(std::string_view text, size_t from) {
  const size_t size = text.size();
  size_t i = from;
#if defined(__SSE2__)
  const char* const data = text.data();
  const __m128i case_bit = _mm_set1_epi8(kCaseBit);
  const __m128i n = _mm_set1_epi8('n'), a = _mm_set1_epi8('a'), i_ = _mm_set1_epi8('i'),
                f = _mm_set1_epi8('f');
  auto load = [&](size_t at) {
    return _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at)), case_bit);
  };
  // Sixteen candidate starts per step. The bytes one and two places further on come from
  // this block and the next, shifted together.
  __m128i block = i + 16 <= size ? load(i) : _mm_setzero_si128();
  for (; i + 32 <= size; i += 16) {
    // Fetch well ahead: the hardware prefetcher stops at page ends.
    if (i % 64 == 0) __builtin_prefetch(data + i + 2048);
    const __m128i next = load(i + 16);
    const __m128i second = _mm_or_si128(_mm_srli_si128(block, 1), _mm_slli_si128(next, 15));
    const __m128i third = _mm_or_si128(_mm_srli_si128(block, 2), _mm_slli_si128(next, 14));
    const __m128i nan =
        _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(block, n), _mm_cmpeq_epi8(second, a)),
                      _mm_cmpeq_epi8(third, n));
    const __m128i inf =
        _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(block, i_), _mm_cmpeq_epi8(second, n)),
                      _mm_cmpeq_epi8(third, f));
    for (unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(nan, inf)));
         mask != 0; mask &= mask - 1) {
      const size_t start = i + static_cast<size_t>(__builtin_ctz(mask));
      if (stands_alone(text, start)) return start;
    }
    block = next;
  }
#endif
  for (; i + 3 <= size; ++i) {
    if (is_word_at(text, i) && stands_alone(text, i)) return i;
  }
  return std::string_view::npos;
}

}  // namespace

size_t find_non_finite_word(std::string_view text) {
  // A place is decided by its three letters and the byte after them.
  return find_paced(text, 0, 3, find_from);
}

}  // namespace kelvane::logs
