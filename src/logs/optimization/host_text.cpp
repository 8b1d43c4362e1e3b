#include "logs/optimization/host_text.hpp"

#include <charconv>
#include <string>

#include "common/errors.hpp"
#include "common/float_text.hpp"

namespace kelvane::logs::optimization {
namespace {

unsigned char byte_at(std::string_view text, size_t pos) {
  return static_cast<unsigned char>(text[pos]);
}

// Length of the UTF-8 character that starts at `pos` (1 for a stray continuation byte).
size_t character_length(std::string_view text, size_t pos) {
  const unsigned char lead = byte_at(text, pos);
  size_t length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  return pos + length <= text.size() ? length : 1;
}

// The code point of the character at `pos` that spans `length` bytes.
uint32_t code_point(std::string_view text, size_t pos, size_t length) {
  const unsigned char lead = byte_at(text, pos);
  if (length == 1) return lead;
  uint32_t value = lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) value = (value << 6) | (byte_at(text, pos + i) & 0x3F);
  return value;
}

}  // namespace

size_t wide_whitespace_length(std::string_view text, size_t pos) {
  if (byte_at(text, pos) < 0xC0) return 0;  // inside a character
  const size_t length = character_length(text, pos);
  const uint32_t cp = code_point(text, pos, length);
  const bool space = cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) ||
                     cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
                     cp == 0x3000;
  return space ? length : 0;
}

size_t wide_line_break_length(std::string_view text, size_t pos) {
  if (byte_at(text, pos) < 0xC0) return 0;  // inside a character
  const size_t length = character_length(text, pos);
  const uint32_t cp = code_point(text, pos, length);
  return cp == 0x85 || cp == 0x2028 || cp == 0x2029 ? length : 0;
}

std::string_view strip_whitespace(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    const size_t n = whitespace_length(text, begin);
    if (n == 0) break;
    begin += n;
  }
  size_t end = text.size();
  while (end > begin) {
    // Step back to the first byte of the last character.
    size_t last = end - 1;
    while (last > begin && (byte_at(text, last) & 0xC0) == 0x80) --last;
    if (whitespace_length(text, last) != end - last) break;
    end = last;
  }
  return text.substr(begin, end - begin);
}

std::string_view nth_word(std::string_view text, size_t index) {
  size_t pos = 0;
  for (size_t word = 0;; ++word) {
    while (pos < text.size()) {
      const size_t n = whitespace_length(text, pos);
      if (n == 0) break;
      pos += n;
    }
    if (pos == text.size()) return {};
    const size_t begin = pos;
    while (pos < text.size() && whitespace_length(text, pos) == 0) {
      pos += character_length(text, pos);
    }
    if (word == index) return text.substr(begin, pos - begin);
  }
}

double token_number(std::string_view token) {
  if (std::optional<double> value = parse_python_float(token)) return *value;
  throw ValueError("could not convert string to float: '" + std::string(token) + "'");
}

int64_t digits_integer(std::string_view digits) {
  int64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) {
    throw ValueError("iteration number out of range: " + std::string(digits));
  }
  return value;
}

}  // namespace kelvane::logs::optimization
