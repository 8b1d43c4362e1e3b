/*
 * Trims white space from UTF-8 text one encoded character at a time: space_at_start decodes a
 * single one-, two- or three-byte sequence and asks is_space, and space_at_end runs it on the last
 * one to three bytes. strip peels leading characters, then hands the rest to rstrip, which peels
 * trailing ones until none is left.
 */
#include "common/text_strip.hpp"

#include <cstdint>

namespace kelvane {
namespace {

bool is_space(char32_t c) {
  // 0x09-0x0D run from tab to carriage return; 0x1C-0x20 are the four separators and the blank.
  if ((c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20)) return true;
  switch (c) {
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Length of the white-space character that starts `text`, or 0.
size_t space_at_start(std::string_view text) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  if (text.empty()) return 0;
  if (byte(0) < 0x80) return is_space(byte(0)) ? 1 : 0;
  // U+0085 and U+00A0, the only two-byte spaces, encode as C2 85 and C2 A0.
  if (text.size() >= 2 && byte(0) == 0xC2) return is_space(byte(1)) ? 2 : 0;
  if (text.size() >= 3 && (byte(0) == 0xE1 || byte(0) == 0xE2 || byte(0) == 0xE3) &&
      (byte(1) & 0xC0) == 0x80 && (byte(2) & 0xC0) == 0x80) {
    // Example: E3 80 80 gives (3 << 12) | (0 << 6) | 0 = 0x3000.
    char32_t c = ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    return is_space(c) ? 3 : 0;
  }
  return 0;
}

// Length of the white-space character that ends `text`, or 0.
size_t space_at_end(std::string_view text) {
  for (size_t width = 1; width <= 3 && width <= text.size(); ++width) {
    if (space_at_start(text.substr(text.size() - width)) == width) return width;
  }
  return 0;
}

}  // namespace

size_t leading_space_length(std::string_view text) { return space_at_start(text); }

std::string_view rstrip(std::string_view text) {
  while (size_t n = space_at_end(text)) text.remove_suffix(n);
  return text;
}

std::string_view strip(std::string_view text) {
  while (size_t n = space_at_start(text)) text.remove_prefix(n);
  return rstrip(text);
}

}  // namespace kelvane
