#include "logs/captured_number.hpp"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

#include "common/errors.hpp"
#include "common/float_text.hpp"

namespace kelvane::logs {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The value of an unsigned decimal text ("0.0123", "1.5e-07") when it is exactly an
// integer below 2^53 times a power of ten within 1e22: both factors are then exact doubles,
// and one multiplication or division rounds correctly (Clinger's fast path). Nothing for
// any other text, which then takes the general path.
std::optional<double> exact_decimal(std::string_view text) {
  static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                       1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  constexpr uint64_t kExactLimit = uint64_t{1} << 53;
  uint64_t mantissa = 0;
  int exponent = 0;
  bool any_digit = false;
  size_t i = 0;
  const size_t size = text.size();
  auto digits = [&](bool fraction) {
    for (; i < size && is_digit(text[i]); ++i) {
      any_digit = true;
      mantissa = mantissa * 10 + static_cast<uint64_t>(text[i] - '0');
      if (mantissa >= kExactLimit) return false;
      if (fraction) --exponent;
    }
    return true;
  };
  if (!digits(false)) return std::nullopt;
  if (i < size && text[i] == '.') {
    ++i;
    if (!digits(true)) return std::nullopt;
  }
  if (!any_digit) return std::nullopt;
  if (i < size && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    const bool negative = i < size && text[i] == '-';
    if (i < size && (text[i] == '-' || text[i] == '+')) ++i;
    if (i == size || !is_digit(text[i])) return std::nullopt;
    int written = 0;
    for (; i < size && is_digit(text[i]) && written < 1000; ++i) {
      written = written * 10 + (text[i] - '0');
    }
    exponent += negative ? -written : written;
  }
  if (i != size || exponent < -22 || exponent > 22) return std::nullopt;
  const double value = static_cast<double>(mantissa);
  return exponent < 0 ? value / kPowers[-exponent] : value * kPowers[exponent];
}

}  // namespace

double captured_float(std::string_view text) {
  std::string_view body = text;
  const bool negative = !body.empty() && body.front() == '-';
  if (!body.empty() && (body.front() == '-' || body.front() == '+')) body.remove_prefix(1);
  if (const auto value = exact_decimal(body)) return negative ? -*value : *value;
  // from_chars reads exactly the host's grammar for a text that starts with a digit or a
  // point and holds no underscore or blank; it reports anything else as a partial read.
  if (!body.empty() && (is_digit(body.front()) || body.front() == '.')) {
    double value = 0.0;
    const char* end = body.data() + body.size();
    const auto [stop, error] = std::from_chars(body.data(), end, value);
    if (error == std::errc() && stop == end) return negative ? -value : value;
  }
  if (const auto value = parse_python_float(text)) return *value;
  throw ValueError("could not convert string to float: '" + std::string(text) + "'");
}

}  // namespace kelvane::logs
