// Hand-written matchers of the line-anchored solver-log patterns. Each finds exactly what
// the corresponding pattern finds when anchored at a line start, so that one pass over the
// line starts replaces nine regex scans:
//   coefficient: ^<name>:\s*(N)(?:\s+\w+:\s*(N))?(?:\s+std:\s*(N))?(?:\s+slope:\s*(N))?
//   residual:    ^<field>\s+initRes:\s*(N)
// where N is the number token of logs/number_token.hpp, \s the patterns' white space
// (common/regex.hpp: line ends included) and \w an ASCII letter, digit or underscore.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace kelvane::logs::flow {

// The groups of one coefficient match; a group that did not take part is empty.
struct CoefficientLine {
  std::string_view value;    // the instantaneous value
  std::string_view time_op;  // the number of the first further "<word>: <number>" pair
  std::string_view stddev;   // the number after "std:"
  std::string_view slope;    // the number after "slope:"
  size_t end;                // offset just past the match
};

// Matches the coefficient pattern of `name` (such as "CD") at offset `start` of `text`.
std::optional<CoefficientLine> match_coefficient_line(std::string_view text, size_t start,
                                                      std::string_view name);

// The group of one initial-residual match.
struct ResidualLine {
  std::string_view value;
  size_t end;  // offset just past the match
};

// Matches the initial-residual pattern of `field` (such as "U0") at offset `start`.
std::optional<ResidualLine> match_residual_line(std::string_view text, size_t start,
                                                std::string_view field);

}  // namespace kelvane::logs::flow
