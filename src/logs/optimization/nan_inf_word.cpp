#include "logs/optimization/nan_inf_word.hpp"

#include <cstdint>
#include <cstring>

namespace kelvane::logs::optimization {
namespace {

constexpr size_t kBlock = 32;
using Bytes = uint8_t __attribute__((vector_size(kBlock)));

bool is_word_byte(unsigned char c) {
  return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || c == '_';
}

// ASCII letters folded to lower case by setting bit 0x20; only the letters themselves fold
// onto the lower-case letters compared with, so the comparison stays exact.
bool word_at(std::string_view text, size_t pos) {
  const auto folded = [&](size_t i) { return static_cast<unsigned char>(text[i]) | 0x20; };
  const bool nan = folded(pos) == 'n' && folded(pos + 1) == 'a' && folded(pos + 2) == 'n';
  const bool inf = folded(pos) == 'i' && folded(pos + 1) == 'n' && folded(pos + 2) == 'f';
  if (!nan && !inf) return false;
  const bool start = pos == 0 || !is_word_byte(static_cast<unsigned char>(text[pos - 1]));
  const bool end =
      pos + 3 == text.size() || !is_word_byte(static_cast<unsigned char>(text[pos + 3]));
  return start && end;
}

// True when any byte of `v` is not zero.
[[gnu::always_inline]] inline bool any_set(const Bytes& v) {
  uint64_t lanes[kBlock / 8];
  std::memcpy(lanes, &v, sizeof lanes);
  return (lanes[0] | lanes[1] | lanes[2] | lanes[3]) != 0;
}

// Places p .. p + 31 where "nan" or "inf" starts, folded to lower case, as set bytes of
// `starts`. Inlined into each compiled variant of the caller.
[[gnu::always_inline]] inline void starts_in_block(const char* p, Bytes& starts) {
  Bytes b0, b1, b2;
  std::memcpy(&b0, p, kBlock);
  std::memcpy(&b1, p + 1, kBlock);
  std::memcpy(&b2, p + 2, kBlock);
  b0 |= 0x20;
  b1 |= 0x20;
  b2 |= 0x20;
  starts = ((b0 == 'n') & (b1 == 'a') & (b2 == 'n')) | ((b0 == 'i') & (b1 == 'n') & (b2 == 'f'));
}

// The first place at or after `from` where a block holds a start of "nan" or "inf", or the
// first place whose block would run past the text; two blocks per step. Compiled for AVX2 as
// well as for the baseline, chosen when the process loads.
__attribute__((target_clones("avx2", "default"))) size_t skip_blocks(std::string_view text,
                                                                      size_t from) {
  const char* data = text.data();
  size_t pos = from;
  while (pos + 2 * kBlock + 2 <= text.size()) {
    Bytes first, second;
    starts_in_block(data + pos, first);
    starts_in_block(data + pos + kBlock, second);
    if (any_set(first | second)) return pos;
    pos += 2 * kBlock;
  }
  return pos;
}

}  // namespace

bool contains_nan_inf_word(std::string_view text) {
  for (size_t pos = 0; pos + 3 <= text.size();) {
    pos = skip_blocks(text, pos);
    // Look at each place of the two blocks found (or of the short rest of the text).
    const size_t end = pos + 2 * kBlock;
    for (; pos < end && pos + 3 <= text.size(); ++pos) {
      if (word_at(text, pos)) return true;
    }
  }
  return false;
}

}  // namespace kelvane::logs::optimization
