// Unicode decimal digits (general category Nd) as the host knows them (Unicode 14): the
// characters that its float() reads as digits and that `\d` of its patterns matches.
#pragma once

#include <cstddef>
#include <string_view>

namespace kelvane {

// The value 0 to 9 of the decimal digit `code_point`, or -1 when it is no decimal digit.
int decimal_digit_value(char32_t code_point);

// A decimal digit found in UTF-8 text: its value 0 to 9 and the length of its encoding in
// bytes; `value` is -1 (and `length` 0) when no decimal digit stands there.
struct DigitAt {
  int value = -1;
  size_t length = 0;
};

// The decimal digit whose encoding begins at byte `pos` of `text`. A malformed or
// incomplete encoding, and `pos` at the end of the text, give no digit.
DigitAt decimal_digit_at(std::string_view text, size_t pos);

}  // namespace kelvane
