/*
 * Writes doubles as the host's repr and '.16g' format do, and reads number text as the host's
 * float() does. Both writers take digits from std::to_chars in scientific form, split them into a
 * digit string and a point position with split_scientific, and lay them out with lay_out in fixed
 * or exponent notation; zero, infinity and NaN are settled before any digits are made. The reader
 * checks the grammar by hand while copying digits without underscores, then converts with
 * from_chars, or strtod when out of range. The UTF-8 reader maps non-ASCII digits and spaces to
 * ASCII and hands over.
 */
#include "common/float_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/text_file.hpp"
#include "common/text_strip.hpp"
#include "common/unicode_digits.hpp"

namespace kelvane {
namespace {

// Significant digits and decimal exponent of a finite, non-zero value as to_chars printed
// it in scientific form: value = 0.d1d2...dn * 10^point.
struct Digits {
  // Significant digits only, no point or sign: "12345" for 1.2345e+02.
  std::string digits;
  // Digits before the point in fixed notation: 3 for 1.2345e+02 (123.45), -1 for 1e-02 (0.01 = 0.1
  // * 10^-1).
  int point = 0;
};

// Keeps every digit before the 'e', dropping the point; from_chars rejects a leading '+', so it is
// stepped over.
Digits split_scientific(std::string_view sci) {
  Digits d;
  size_t e = sci.find('e');
  for (size_t i = 0; i < e; ++i) {
    if (sci[i] >= '0' && sci[i] <= '9') d.digits += sci[i];
  }
  int exponent = 0;
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(),
                  exponent);
  // to_chars writes d.ddd * 10^exponent; moving every digit behind the point raises the exponent
  // by one.
  d.point = exponent + 1;
  return d;
}

// Always signed, at least two digits: 5 gives "+05", -324 gives "-324".
std::string exponent_text(int exponent) {
  std::string text = exponent < 0 ? "-" : "+";
  int magnitude = exponent < 0 ? -exponent : exponent;
  if (magnitude < 10) text += '0';
  text += std::to_string(magnitude);
  return text;
}

// Lays out digits in fixed or exponent notation the way the host does; `add_dot_zero`
// adds ".0" to an integral fixed-notation text (repr does, the 'g' format does not).
std::string lay_out(const Digits& d, bool exponent_form, bool add_dot_zero) {
  std::string out;
  if (exponent_form) {
    // Digits "15" with point 17 give "1.5e+16".
    out += d.digits[0];
    if (d.digits.size() > 1) {
      out += '.';
      out.append(d.digits, 1);
    }
    out += 'e';
    out += exponent_text(d.point - 1);
    return out;
  }
  const int n = static_cast<int>(d.digits.size());
  // Digits "1" with point -3 give "0." plus three zeros plus "1", that is "0.0001".
  if (d.point <= 0) {
    out = "0.";
    out.append(static_cast<size_t>(-d.point), '0');
    out += d.digits;
  } else if (d.point >= n) {
    out = d.digits;
    out.append(static_cast<size_t>(d.point - n), '0');
    if (add_dot_zero) out += ".0";
  } else {
    // Digits "12345" with point 3 give "123.45".
    out.append(d.digits, 0, static_cast<size_t>(d.point));
    out += '.';
    out.append(d.digits, static_cast<size_t>(d.point));
  }
  return out;
}

std::optional<std::string> special_text(double value) {
  if (std::isnan(value)) return std::string("nan");
  if (std::isinf(value)) return std::string(value < 0 ? "-inf" : "inf");
  return std::nullopt;
}

}  // namespace

std::string python_repr(double value) {
  if (auto special = special_text(value)) return *special;
  if (value == 0.0) return std::signbit(value) ? "-0.0" : "0.0";
  char buffer[64];
  // to_chars with no precision gives the shortest digits that read back to the same double, so
  // repr needs no rounding of its own.
  auto result = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value),
                              std::chars_format::scientific);
  Digits d = split_scientific(std::string_view(buffer, result.ptr - buffer));
  // The decimal exponent is point - 1, so this is exponent < -4 or >= 16: 0.0001 (point -3) stays
  // fixed, 1e-05 (point -4) and 1e16 (point 17) switch.
  std::string text = lay_out(d, d.point <= -4 || d.point > 16, true);
  return value < 0 ? "-" + text : text;
}

std::string format_g16(double value) {
  if (auto special = special_text(value)) return *special;
  if (value == 0.0) return std::signbit(value) ? "-0" : "0";
  char buffer[64];
  // Precision 15 after the point means 16 significant digits, rounded by to_chars.
  auto result = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value),
                              std::chars_format::scientific, 15);
  Digits d = split_scientific(std::string_view(buffer, result.ptr - buffer));
  while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
  const int exponent = d.point - 1;
  // Trailing zeros are gone already, so 0.1 + 0.2 rounds to 3.000000000000000e-01, shrinks to
  // digits "3" and prints "0.3"; integral values get no ".0".
  std::string text = lay_out(d, exponent < -4 || exponent >= 16, false);
  return value < 0 ? "-" + text : text;
}

std::optional<double> parse_python_float(std::string_view text) {
  auto is_space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // A sign with nothing after it, as in "-", is no number.
  if (text.empty()) return std::nullopt;

  auto equals_folded = [](std::string_view a, std::string_view lower) {
    if (a.size() != lower.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      char c = a[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != lower[i]) return false;
    }
    return true;
  };
  if (equals_folded(text, "inf") || equals_folded(text, "infinity")) {
    return negative ? -HUGE_VAL : HUGE_VAL;
  }
  if (equals_folded(text, "nan")) return negative ? -std::nan("") : std::nan("");

  // Validate the decimal grammar (digits, optional point, optional exponent; an underscore
  // only between two digits) and copy it without underscores.
  std::string plain;
  plain.reserve(text.size());
  size_t i = 0;
  // An underscore is skipped only after a digit of this run and before another digit, so "_1",
  // "1_" and "1__0" stop at it and fail.
  auto digit_run = [&](bool& any) {
    while (i < text.size()) {
      char c = text[i];
      if (c >= '0' && c <= '9') {
        plain += c;
        any = true;
        ++i;
      } else if (c == '_' && any && i + 1 < text.size() && text[i + 1] >= '0' &&
                 text[i + 1] <= '9') {
        ++i;
      } else {
        break;
      }
    }
  };
  bool int_digits = false, frac_digits = false;
  digit_run(int_digits);
  if (i < text.size() && text[i] == '.') {
    plain += '.';
    ++i;
    digit_run(frac_digits);
  }
  // One digit on either side of the point suffices: "5." and ".5" pass, "." fails.
  if (!int_digits && !frac_digits) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    plain += 'e';
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) plain += text[i++];
    bool exp_digits = false;
    digit_run(exp_digits);
    // "1e" and "1e+" fail.
    if (!exp_digits) return std::nullopt;
  }
  // Leftover text such as " 2", "x10" or "d5" makes it no number.
  if (i != text.size()) return std::nullopt;

  double value = 0.0;
  auto result = std::from_chars(plain.data(), plain.data() + plain.size(), value);
  // from_chars leaves `value` unchanged on out_of_range.
  if (result.ec == std::errc::result_out_of_range) {
    // strtod rounds to infinity or to zero (or a subnormal) as the host does.
    value = std::strtod(plain.c_str(), nullptr);
  }
  // The sign is applied last, so "-1e-400" gives -0.0.
  return negative ? -value : value;
}

std::optional<double> parse_python_float_utf8(std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  std::string ascii;
  ascii.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x7F) {
      ascii += static_cast<char>(byte);
      ++pos;
    } else if (const size_t space = leading_space_length(text.substr(pos))) {
      ascii += ' ';
      pos += space;
    } else if (const DigitAt digit = decimal_digit_at(text, pos); digit.value >= 0) {
      ascii += static_cast<char>('0' + digit.value);
      pos += digit.length;
    } else {
      return std::nullopt;
    }
  }
  return parse_python_float(ascii);
}

}  // namespace kelvane
