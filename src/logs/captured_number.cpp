#include "logs/captured_number.hpp"

#include <charconv>
#include <string>
#include <system_error>

#include "common/errors.hpp"
#include "common/float_text.hpp"

namespace kelvane::logs {

double captured_float(std::string_view text) {
  std::string_view body = text;
  const bool negative = !body.empty() && body.front() == '-';
  if (!body.empty() && (body.front() == '-' || body.front() == '+')) body.remove_prefix(1);
  // from_chars reads exactly the host's grammar for a text that starts with a digit or a
  // point and holds no underscore or blank; it reports anything else as a partial read.
  if (!body.empty() && ((body.front() >= '0' && body.front() <= '9') || body.front() == '.')) {
    double value = 0.0;
    const char* end = body.data() + body.size();
    const auto [stop, error] = std::from_chars(body.data(), end, value);
    if (error == std::errc() && stop == end) return negative ? -value : value;
  }
  if (const auto value = parse_python_float(text)) return *value;
  throw ValueError("could not convert string to float: '" + std::string(text) + "'");
}

}  // namespace kelvane::logs
