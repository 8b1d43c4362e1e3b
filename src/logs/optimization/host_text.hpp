// Text operations of the host's str type (strip, split, splitlines) on UTF-8, and the host's
// conversion of captured number tokens, as the optimisation-log analysis uses them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kelvane::logs::optimization {

// Length in bytes of the white-space character at `pos` of `text` (UTF-8), as the host's
// str.split() and str.strip() see white space, or 0 when the character there is none.
size_t whitespace_length(std::string_view text, size_t pos);

// Length in bytes of the line boundary at `pos`, as str.splitlines() sees it (LF, CR, CR LF,
// VT, FF, 0x1C to 0x1E, U+0085, U+2028, U+2029), or 0 when there is none.
size_t line_break_length(std::string_view text, size_t pos);

// `text` without white space at both ends, as str.strip() gives it.
std::string_view strip_whitespace(std::string_view text);

// The `index`-th (0-based) white-space separated word of `text`, as str.split()[index]
// gives it, or an empty view when `text` has no more than `index` words.
std::string_view nth_word(std::string_view text, size_t index);

// The host's float() of a token a pattern captured. Throws ValueError "could not convert
// string to float: '<token>'" when the token is no number.
double token_number(std::string_view token);

// The integer of a run of decimal digits. Throws ValueError naming the digits when the
// value does not fit in 64 bits.
int64_t digits_integer(std::string_view digits);

}  // namespace kelvane::logs::optimization
