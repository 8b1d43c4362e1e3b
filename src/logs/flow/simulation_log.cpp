/*
 * Reads a flow-solver log into a SimulationLog in two ways that must agree. parse_simulation_log
 * visits each line start once, chooses a coefficient or residual field from the line's first
 * characters, runs the hand matcher and converts the numbers as it goes; a failed conversion only
 * sets a flag, and the text is then read again by parse_simulation_log_by_patterns, whose loop
 * order decides which number throws. That reader runs one regex scan per pattern and walks the
 * coefficient matches group by group. Both finish with the non-finite search and a count of
 * primal-run matches.
 */
#include "logs/flow/simulation_log.hpp"

#include <cstring>
#include <memory>
#include <string>

#include "common/errors.hpp"
#include "common/interrupt.hpp"
#include "common/no_destructor.hpp"
#include "logs/captured_number.hpp"
#include "logs/flow/line_matchers.hpp"
#include "logs/non_finite_scan.hpp"
#include "logs/number_token.hpp"

namespace kelvane::logs::flow {
namespace {

// Only these two coefficients keep a standard deviation and a slope.
constexpr size_t kCd = 0, kCl = 1;

// The residual field whose name may start at `p` (checked by its first two characters
// only), or kResidualFields.size() when none may.
size_t residual_field_at(std::string_view text, size_t p) {
  const char first = text[p];
  // Past the text's end second is '\0', so a one-character line choosing a U field gives none.
  const char second = p + 1 < text.size() ? text[p + 1] : '\0';
  // The index only narrows the choice: match_residual_line then compares the whole name
  // kResidualFields[f], so a line whose first character fits but whose name differs gives no
  // match.
  switch (first) {
    case 'U':
      return second >= '0' && second <= '2' ? static_cast<size_t>(second - '0')
                                            : kResidualFields.size();
    case 'h':
      return 3;
    case 'p':
      return 4;
    case 'n':
      return 5;
    default:
      return kResidualFields.size();
  }
}

size_t coefficient_at(std::string_view text, size_t p) {
  if (text[p] != 'C' || p + 1 >= text.size()) return kCoefficients.size();
  switch (text[p + 1]) {
    case 'D':
      return 0;
    case 'L':
      return 1;
    case 'M':
      return 2;
    default:
      return kCoefficients.size();
  }
}

// Calls on_line_start(offset) for offset 0 and every offset after a line feed that lies
// inside the text (a match needs at least one character), looking at the host's signals on
// the way (interrupt.hpp).
template <typename OnLineStart>
void for_each_line_start(std::string_view text, OnLineStart&& on_line_start) {
  const char* const data = text.data();
  const size_t size = text.size();
  InterruptPacer pacer;
  size_t p = 0;
  while (p < size) {
    // Fetch well ahead: the hardware prefetcher stops at page ends.
    __builtin_prefetch(data + p + 2048);
    // Called before the feed search, so a last line without a line feed is visited; the offset
    // after a final feed equals size and is not.
    on_line_start(p);
    const void* feed = std::memchr(data + p, '\n', size - p);
    if (feed == nullptr) break;
    const size_t next = static_cast<size_t>(static_cast<const char*>(feed) - data) + 1;
    // The pacer is told the bytes passed, so the host's signals are looked at by distance and not
    // once per line.
    pacer.advance(next - p);
    p = next;
  }
}

size_t count_primal_runs(std::string_view text) {
  size_t count = 0;
  primal_run_pattern().for_each_match(text, [&](const RegexMatch&) { ++count; });
  return count;
}

}  // namespace

const Regex& coefficient_pattern(size_t index) {
  using Patterns = std::array<std::unique_ptr<Regex>, kCoefficients.size()>;
  // The three patterns are compiled on the first call and kept to process exit.
  static const NoDestructor<Patterns> patterns([] {
    const std::string number = std::string("(") + kNumberToken + ")";
    Patterns compiled;
    for (size_t i = 0; i < kCoefficients.size(); ++i) {
      // For CD this gives "^CD:\s*(N)(?:\s+\w+:\s*(N))?…"; kMultiline lets ^ match at every line
      // start.
      const std::string text = "^" + std::string(kCoefficients[i]) + R"(:\s*)" + number +
                               R"((?:\s+\w+:\s*)" + number + R"()?(?:\s+std:\s*)" + number +
                               R"()?(?:\s+slope:\s*)" + number + ")?";
      compiled[i] = std::make_unique<Regex>(text, RegexFlag::kMultiline);
    }
    return compiled;
  }());
  return *patterns->at(index);
}

SimulationLog parse_simulation_log(std::string_view text) {
  SimulationLog log;
  // A regex scan never starts a match inside the previous match of the same pattern, and \s
  // crosses line feeds: "CD: 0.1\n\nCD: 0.2" is one match whose time_op is 0.2, so the second line
  // start is skipped for CD.
  std::array<size_t, kCoefficients.size()> coefficient_free{};  // first offset after a match
  bool converted = true;
  // Conversion failures are only noted here: the patterns' own order decides which number
  // is reported, so a failing log is read again by the reference below.
  auto convert = [&](std::string_view token) {
    try {
      return captured_float(token);
    } catch (const ValueError&) {
      converted = false;
      return 0.0;
    }
  };
  for_each_line_start(text, [&](size_t p) {
    if (const size_t k = coefficient_at(text, p); k < kCoefficients.size()) {
      // Kept per coefficient, because a CL line inside a CD match is still found by the CL
      // pattern's own scan.
      if (p < coefficient_free[k]) return;
      const auto line = match_coefficient_line(text, p, kCoefficients[k]);
      if (!line) return;
      coefficient_free[k] = line->end;
      CoefficientSeries& series = log.coefficients[k];
      series.values.push_back(convert(line->value));
      if (!line->time_op.empty()) series.time_op.push_back(convert(line->time_op));
      if (k == kCd || k == kCl) {
        if (!line->stddev.empty())
          (k == kCd ? log.cd_stddev : log.cl_stddev) = convert(line->stddev);
        if (!line->slope.empty()) (k == kCd ? log.cd_slope : log.cl_slope) = convert(line->slope);
      }
    } else if (const size_t f = residual_field_at(text, p); f < kResidualFields.size()) {
      // A residual match ends inside its last line, so residual matches never overlap.
      if (const auto line = match_residual_line(text, p, kResidualFields[f])) {
        log.init_res[f].push_back(convert(line->value));
      }
    }
  });
  // The partly built log is dropped; the pattern reader throws the ValueError for the number first
  // in the documented order.
  if (!converted) return parse_simulation_log_by_patterns(text);
  log.has_nan_inf = find_non_finite_word(text) != std::string_view::npos;
  log.n_primal_runs = count_primal_runs(text);
  return log;
}

SimulationLog parse_simulation_log_by_patterns(std::string_view text) {
  std::array<std::vector<RegexMatch>, kCoefficients.size()> matches;
  for (size_t k = 0; k < kCoefficients.size(); ++k) {
    matches[k] = coefficient_pattern(k).find_all(text);
  }
  SimulationLog log;
  // Group 1 for all three coefficients, then group 2, so conversions, and any throw, go values
  // first and time-operation values after.
  for (size_t group = 1; group <= 2; ++group) {
    for (size_t k = 0; k < kCoefficients.size(); ++k) {
      for (const RegexMatch& m : matches[k]) {
        if (group == 1 || !m.group(group).empty()) {
          auto& series = log.coefficients[k];
          (group == 1 ? series.values : series.time_op).push_back(captured_float(m.group(group)));
        }
      }
    }
  }
  // Rows are stddev then slope, columns CD then CL; every match is converted, so an earlier bad
  // number still throws though only the last is kept.
  std::optional<double>* const last[2][2] = {{&log.cd_stddev, &log.cl_stddev},
                                             {&log.cd_slope, &log.cl_slope}};
  for (size_t group = 3; group <= 4; ++group) {
    for (size_t k = kCd; k <= kCl; ++k) {
      for (const RegexMatch& m : matches[k]) {
        if (!m.group(group).empty()) *last[group - 3][k] = captured_float(m.group(group));
      }
    }
  }
  for (size_t f = 0; f < kResidualFields.size(); ++f) {
    initial_residual_pattern(f).for_each_match(
        text, [&](const RegexMatch& m) { log.init_res[f].push_back(captured_float(m.group(1))); });
  }
  log.has_nan_inf = non_finite_pattern().search(text).has_value();
  log.n_primal_runs = count_primal_runs(text);
  return log;
}

}  // namespace kelvane::logs::flow
