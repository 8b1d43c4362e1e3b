// Number text the way the Python host writes and reads floats.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelvane {

// The host's repr of a float: the shortest text that reads back to the same double, in
// fixed notation when the decimal exponent lies in [-4, 16) and in exponent notation
// (at least two exponent digits, always signed) otherwise; ".0" is added to integral
// values in fixed notation. Gives "inf", "-inf", "nan" (never signed) and "-0.0".
std::string python_repr(double value);

// The host's format(value, '.16g'): 16 significant digits, correctly rounded, fixed
// notation when the exponent lies in [-4, 16), trailing zeros and a trailing point removed.
std::string format_g16(double value);

// Reads a number the way the host's float() reads a text: surrounding ASCII white space,
// an optional sign, decimal digits with optional point and exponent (single underscores
// between digits allowed), or "inf", "infinity", "nan" in any letter case. Values beyond
// the double range become infinite or zero. Returns nothing when the text is no number.
std::optional<double> parse_python_float(std::string_view text);

// Reads UTF-8 text the way the host's float() reads the text it decodes to: every Unicode
// decimal digit counts as the ASCII digit of its value ("\u0663" reads 3.0, "\uff11.5" 1.5)
// and every white-space character beyond ASCII as a blank; then as parse_python_float, so
// signs, point, exponent letters, underscores and the words stay ASCII. Returns nothing when
// the text is no number, and for text that is not valid UTF-8 (the host reads such bytes of a
// file name as escapes, which are neither digits nor white space).
std::optional<double> parse_python_float_utf8(std::string_view text);

}  // namespace kelvane
