// Numbers captured by the log patterns, converted the way the host converts them.
#pragma once

#include <string_view>

namespace kelvane::logs {

// The host's float() of a captured number text (digits, points, exponent letters and
// signs). Plain decimal texts take a fast path; everything else goes through the host's
// full grammar, so that "1e999" gives infinity as it does there. Throws ValueError
// "could not convert string to float: '<text>'" when the text is no number ("1.2.3", "-").
double captured_float(std::string_view text);

}  // namespace kelvane::logs
