#include "logs/optimization/adjoint_residuals.hpp"

#include <cmath>
#include <cstring>
#include <string_view>

#include "common/float_text.hpp"
#include "logs/optimization/host_text.hpp"
#include "logs/paced_search.hpp"

namespace kelvane::logs::optimization {
namespace {

constexpr std::string_view kKspMarker = "KSP Residual norm ";

// One line of the text, without its line break.
struct Line {
  size_t begin = 0;
  size_t end = 0;
  std::string_view in(std::string_view text) const { return text.substr(begin, end - begin); }
};

// The line holding the byte at `pos`.
Line line_at(std::string_view text, size_t pos) {
  Line line{pos, pos};
  while (line.begin > 0 && line_break_before(text, line.begin) == 0) --line.begin;
  while (line.end < text.size() && line_break_length(text, line.end) == 0) ++line.end;
  return line;
}

// The line before `line`, which must not be the first.
Line previous_line(std::string_view text, const Line& line) {
  const size_t end = line.begin - line_break_before(text, line.begin);
  Line previous = end > 0 ? line_at(text, end - 1) : Line{0, 0};
  // An empty line: line_at would have reached back into the line before it.
  if (end == 0 || line_break_before(text, end) != 0) previous = Line{end, end};
  return previous;
}

// Start of the last occurrence of the marker in text[0, limit), or npos.
size_t last_marker_before(std::string_view text, size_t limit) {
  return find_last_paced(text, kKspMarker, limit, [](size_t) { return true; });
}

}  // namespace

// Only the last run that gives a value counts, so the runs are visited from the end. A run
// may fill most of the log, so its lines are walked with a look at the host's signals.
std::vector<double> last_adjoint_residuals(std::string_view text) {
  std::vector<double> values;
  InterruptPacer pacer;
  size_t limit = text.size();
  for (size_t pos; (pos = last_marker_before(text, limit)) != std::string_view::npos;) {
    Line first = line_at(text, pos);
    const size_t run_end = first.end;
    while (first.begin > 0) {
      const Line previous = previous_line(text, first);
      if (previous.in(text).find(kKspMarker) == std::string_view::npos) break;
      pacer.advance(first.begin - previous.begin);
      first = previous;
    }
    // The run's lines in order, up to the one where the marker was found.
    for (size_t begin = first.begin;;) {
      const Line line = line_at(text, begin);
      const std::string_view word = nth_word(line.in(text), 6);
      if (!word.empty()) {
        if (std::optional<double> value = parse_python_float(word)) values.push_back(*value);
      }
      if (line.end >= run_end) break;
      begin = line.end + line_break_length(text, line.end);
      pacer.advance(begin - line.begin);
    }
    if (!values.empty()) break;
    limit = first.begin;
  }
  return values;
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
