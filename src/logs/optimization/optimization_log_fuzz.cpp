// Fuzzes the optimisation-log scan: on any text, the hand-written scanners (iteration rows,
// last matches found from the end, adjoint runs found from the end, plain-text search) must
// find exactly what the regex patterns and a line-by-line reading find, and the whole
// analysis may fail only with ValueError.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/errors.hpp"
#include "common/regex.hpp"
#include "common/text_file.hpp"
#include "logs/optimization/adjoint_residuals.hpp"
#include "logs/optimization/last_match.hpp"
#include "logs/optimization/literal_search.hpp"
#include "logs/optimization/optimization_summary.hpp"
#include "logs/optimization/reference_scans.hpp"
#include "logs/optimization/table_rows.hpp"

namespace {

using namespace kelvane::logs::optimization;
using kelvane::Regex;

void check(bool holds) {
  if (!holds) __builtin_trap();
}

void check_last_match(const Regex& regex, std::string_view literal, std::string_view text,
                      std::optional<char> closing = std::nullopt) {
  const auto fast = last_match(regex, literal, text, closing);
  const auto slow = last_match_by_pattern(regex, text);
  check(fast.has_value() == slow.has_value());
  if (fast) check(fast->start() == slow->first && fast->end() == slow->second);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The scanners take text as the file reader gives it: valid UTF-8 with LF line ends.
  std::string text(reinterpret_cast<const char*>(data), size);
  kelvane::normalize_text(text);

  check(same_rows(ipopt_row_matches(text), rows_by_pattern(ipopt_row_pattern(), text)));
  check(same_rows(snopt_row_matches(text), rows_by_pattern(snopt_row_pattern(), text)));
  // Compared bit for bit, so that NaN residuals compare equal.
  const std::vector<double> fast = last_adjoint_residuals(text);
  const std::vector<double> slow = last_adjoint_residuals_by_lines(text);
  check(std::equal(fast.begin(), fast.end(), slow.begin(), slow.end(), [](double a, double b) {
    return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
  }));
  static const Regex tolerance(tolerance_line_pattern_text());
  static const Regex objectives(R"(Objectives\s*\n(\{[^}]+\}))");
  check_last_match(tolerance, "Function ", text);
  check_last_match(objectives, "Objectives", text, '}');
  for (std::string_view needle : {"EXIT", "inf_pr", "SNOPTC EXIT"}) {
    check(find_literal(text, needle) == std::string_view(text).find(needle));
  }

  try {
    summarize_optimization_log(scan_optimization_text(text));
  } catch (const kelvane::ValueError&) {
  }
  return 0;
}
