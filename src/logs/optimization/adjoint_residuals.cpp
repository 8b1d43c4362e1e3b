#include "logs/optimization/adjoint_residuals.hpp"

#include <cmath>
#include <string_view>

#include "common/float_text.hpp"
#include "logs/optimization/host_text.hpp"

namespace kelvane::logs::optimization {
namespace {

constexpr std::string_view kKspMarker = "KSP Residual norm ";

// One line of the text: its content and where the next line begins.
struct Line {
  size_t begin = 0;
  size_t end = 0;   // first byte of the line break (or the end of the text)
  size_t next = 0;  // first byte after the line break
};

// True when a line break ends right before `pos`.
bool break_ends_at(std::string_view text, size_t pos) {
  for (size_t length = 1; length <= 3 && length <= pos; ++length) {
    if (line_break_length(text, pos - length) == length) return true;
  }
  return false;
}

// The line holding the byte at `pos`.
Line line_around(std::string_view text, size_t pos) {
  Line line;
  line.begin = pos;
  while (line.begin > 0 && !break_ends_at(text, line.begin)) --line.begin;
  line.end = pos;
  size_t n = 0;
  while (line.end < text.size() && (n = line_break_length(text, line.end)) == 0) ++line.end;
  line.next = line.end + n;
  return line;
}

}  // namespace

std::vector<double> last_adjoint_residuals(std::string_view text) {
  std::vector<double> last, current;
  size_t run_next = std::string_view::npos;  // where the line after the current run begins
  size_t pos = text.find(kKspMarker);
  while (pos != std::string_view::npos) {
    const Line line = line_around(text, pos);
    if (line.begin != run_next) {
      // Another line stood between this one and the run before: that run is complete.
      if (!current.empty()) last.swap(current);
      current.clear();
    }
    const std::string_view word = nth_word(text.substr(line.begin, line.end - line.begin), 6);
    if (!word.empty()) {
      if (std::optional<double> value = parse_python_float(word)) current.push_back(*value);
    }
    run_next = line.next;
    pos = text.find(kKspMarker, line.next);
  }
  if (!current.empty()) last.swap(current);
  return last;
}

std::optional<double> adjoint_drop_orders(const std::vector<double>& residuals) {
  if (residuals.empty() || !(residuals.front() > 0.0) || !(residuals.back() > 0.0)) {
    return std::nullopt;
  }
  const double quotient = residuals.front() / residuals.back();
  if (quotient == 0.0) return std::nullopt;
  return std::log10(quotient);
}

}  // namespace kelvane::logs::optimization
