// Lines and words of log text as the host's str.splitlines() and str.split() give them, on
// UTF-8, and the integer of a run of digits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kelvane::logs::optimization {

// Length in bytes of the line boundary for code points beyond ASCII at `pos`.
size_t wide_line_break_length(std::string_view text, size_t pos);

// Length in bytes of the line boundary at `pos`, as str.splitlines() sees it (LF, CR, CR LF,
// VT, FF, 0x1C to 0x1E, U+0085, U+2028, U+2029), or 0 when there is none.
inline size_t line_break_length(std::string_view text, size_t pos) {
  const unsigned char c = static_cast<unsigned char>(text[pos]);
  if (c == '\r') return pos + 1 < text.size() && text[pos + 1] == '\n' ? 2 : 1;
  if (c < 0x80) return c == '\n' || c == '\v' || c == '\f' || (c >= 0x1C && c <= 0x1E) ? 1 : 0;
  return wide_line_break_length(text, pos);
}

// Length in bytes of the line boundary (as above) that ends right before `pos`
// (0 < pos <= size), or 0 when none does.
inline size_t line_break_before(std::string_view text, size_t pos) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char c = byte(pos - 1);
  if (c == '\n') return pos >= 2 && text[pos - 2] == '\r' ? 2 : 1;
  if (c == '\r') return pos < text.size() && text[pos] == '\n' ? 0 : 1;  // CR LF ends later
  if (c < 0x80) return c == '\v' || c == '\f' || (c >= 0x1C && c <= 0x1E) ? 1 : 0;
  // The last byte of U+0085 (C2 85), U+2028 (E2 80 A8) or U+2029 (E2 80 A9).
  if (c == 0x85) return pos >= 2 && byte(pos - 2) == 0xC2 ? 2 : 0;
  if (c == 0xA8 || c == 0xA9) {
    return pos >= 3 && byte(pos - 3) == 0xE2 && byte(pos - 2) == 0x80 ? 3 : 0;
  }
  return 0;
}

// The `index`-th (0-based) white-space separated word of `text`, as str.split()[index]
// gives it, or an empty view when `text` has no more than `index` words.
std::string_view nth_word(std::string_view text, size_t index);

// The integer of a run of decimal digits. Throws ValueError naming the digits when the
// value does not fit in 64 bits.
int64_t digits_integer(std::string_view digits);

}  // namespace kelvane::logs::optimization
