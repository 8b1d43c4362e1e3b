// Slow and plain readings of what the hand-written scanners of the optimisation-log
// analysis find quickly, for the differential tests and the fuzzer: the regex engine going
// through all matches, and the lines of a text read one by one from the start.
#pragma once

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "common/regex.hpp"
#include "logs/optimization/table_rows.hpp"

namespace kelvane::logs::optimization {

// The IPOPT and SNOPT iteration-row patterns as the analysis holds them.
const Regex& ipopt_row_pattern();
const Regex& snopt_row_pattern();

// The four groups of every match of a row pattern, as the engine finds them.
std::vector<RowGroups> rows_by_pattern(const Regex& regex, std::string_view text);

// True when both lists hold the same groups at the same places of the text.
bool same_rows(const std::vector<RowGroups>& a, const std::vector<RowGroups>& b);

// Start and end of the last match that going through all matches of `regex` finds.
std::optional<std::pair<size_t, size_t>> last_match_by_pattern(const Regex& regex,
                                                               std::string_view text);

// The residuals of the last run of KSP residual lines that gave a value, reading the lines
// from the start of the text.
std::vector<double> last_adjoint_residuals_by_lines(std::string_view text);

}  // namespace kelvane::logs::optimization
