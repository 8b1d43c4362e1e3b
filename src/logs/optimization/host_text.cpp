/*
 * Implements the out-of-line helpers of host_text.hpp: recognising the multi-byte line boundaries,
 * picking out one white-space separated word, and reading a run of digits as a 64-bit integer.
 */
#include "logs/optimization/host_text.hpp"

#include <charconv>
#include <string>

#include "common/errors.hpp"
#include "common/text_strip.hpp"

namespace kelvane::logs::optimization {

size_t wide_line_break_length(std::string_view text, size_t pos) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  // Requires pos < text.size(); the following bytes are checked against the size before they are
  // read.
  if (byte(pos) == 0xC2 && pos + 1 < text.size() && byte(pos + 1) == 0x85) return 2;
  if (byte(pos) == 0xE2 && pos + 2 < text.size() && byte(pos + 1) == 0x80 &&
      (byte(pos + 2) == 0xA8 || byte(pos + 2) == 0xA9)) {
    return 3;
  }
  return 0;
}

std::string_view nth_word(std::string_view text, size_t index) {
  size_t pos = 0;
  for (size_t word = 0;; ++word) {
    while (pos < text.size()) {
      const size_t n = leading_space_length(text.substr(pos));
      if (n == 0) break;
      pos += n;
    }
    // The text ran out before word `index` began, so the result is empty.
    if (pos == text.size()) return {};
    // A byte inside a character never starts white space, so the word can go byte by byte.
    const size_t begin = pos;
    while (pos < text.size() && leading_space_length(text.substr(pos)) == 0) ++pos;
    if (word == index) return text.substr(begin, pos - begin);
  }
}

int64_t digits_integer(std::string_view digits) {
  int64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // This fails on digits that do not fit (result_out_of_range), on empty input, or when parsing
  // stops before the end of `digits`.
  if (error != std::errc() || end != digits.data() + digits.size()) {
    throw ValueError("iteration number out of range: " + std::string(digits));
  }
  return value;
}

}  // namespace kelvane::logs::optimization
