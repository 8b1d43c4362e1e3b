/*
 * Reference results for the fast scanners: the two row patterns compiled once as multi-line
 * regexes, every engine match collected as groups or as its last bounds, group lists compared by
 * their place in the text, and KSP residuals read line by line.
 */
#include "logs/optimization/reference_scans.hpp"

#include "common/float_text.hpp"
#include "common/no_destructor.hpp"
#include "logs/number_token.hpp"
#include "logs/optimization/host_text.hpp"

namespace kelvane::logs::optimization {

namespace {
// A captured number token.
const NoDestructor<std::string> kNumber(std::string("(") + kNumberToken + ")");
}  // namespace

const Regex& ipopt_row_pattern() {
  // An "r" right after the iteration number marks a row of the restoration phase.
  static const NoDestructor<Regex> r(
      R"(^\s*(\d+)r?\s+)" + *kNumber + R"(\s+)" + *kNumber + R"(\s+)" + *kNumber,
      RegexFlag::kMultiline);
  return *r;
}

const Regex& snopt_row_pattern() {
  // Only the second column and the last three are captured, so group 1 holds the major iteration
  // and groups 2 to 4 hold the numbers.
  static const NoDestructor<Regex> r(R"(^\s+\d+\s+(\d+)\s+\d+\s+[\d.eE+\-]+\s+\d+\s+)" + *kNumber +
                                         R"(\s+)" + *kNumber + R"(\s+)" + *kNumber,
                                     RegexFlag::kMultiline);
  return *r;
}

std::vector<RowGroups> rows_by_pattern(const Regex& regex, std::string_view text) {
  std::vector<RowGroups> rows;
  regex.for_each_match(text, [&](const RegexMatch& m) {
    // Group 0 is the whole match, so groups 1 to 4 fill slots 0 to 3.
    rows.push_back({m.group(1), m.group(2), m.group(3), m.group(4)});
  });
  return rows;
}

bool same_rows(const std::vector<RowGroups>& a, const std::vector<RowGroups>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    for (size_t g = 0; g < 4; ++g) {
      // Views are compared by pointer and length, not by characters, so both lists must view the
      // same text string.
      if (a[i][g].data() != b[i][g].data() || a[i][g].size() != b[i][g].size()) return false;
    }
  }
  return true;
}

std::optional<std::pair<size_t, size_t>> last_match_by_pattern(const Regex& regex,
                                                               std::string_view text) {
  std::optional<std::pair<size_t, size_t>> last;
  regex.for_each_match(text, [&](const RegexMatch& m) { last = {{m.start(), m.end()}}; });
  return last;
}

std::vector<double> last_adjoint_residuals_by_lines(std::string_view text) {
  std::vector<std::vector<double>> blocks;
  std::vector<double> current;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = pos;
    while (end < text.size() && line_break_length(text, end) == 0) ++end;
    const std::string_view line = text.substr(pos, end - pos);
    if (line.find("KSP Residual norm ") != std::string_view::npos) {
      // A residual line whose word does not parse adds nothing and leaves the current run open.
      if (std::optional<double> v = parse_python_float(nth_word(line, 6))) current.push_back(*v);
    } else if (!current.empty()) {
      // Any other line ends a non-empty run: residual lines giving 1e-3 and 1e-5, a plain line,
      // then one giving 2e-4 make the blocks [1e-3, 1e-5] and [2e-4], and the result [2e-4].
      blocks.push_back(current);
      current.clear();
    }
    pos = end < text.size() ? end + line_break_length(text, end) : end;
  }
  if (!current.empty()) blocks.push_back(current);
  // Empty when no residual line gave a value.
  return blocks.empty() ? std::vector<double>{} : blocks.back();
}

}  // namespace kelvane::logs::optimization
