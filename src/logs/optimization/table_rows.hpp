// Hand-written matchers of the two iteration-row patterns of the optimisation-log scan, the
// slowest patterns when run by the regex engine (they are tried at every line start):
//   IPOPT: ^\s*(\d+)r?\s+(N)\s+(N)\s+(N)   (multi-line; the "r" marks a restoration row)
//   SNOPT: ^\s+\d+\s+(\d+)\s+\d+\s+[\d.eE+\-]+\s+\d+\s+(N)\s+(N)\s+(N)
// where N is the number token of logs/number_token.hpp: [\d.eE+\-]++ not followed by "nan" or
// "inf" in any case, so that a diverged row ("-nan") is no row. Each quantified class (the
// optional "r" too) is followed by one that shares no character with it, so the greedy
// quantifiers never give anything back and a match is a straight walk. White space is that of the library's patterns (common/regex.hpp). The
// matches equal the engine's, in order and without overlap (see the differential tests).
#pragma once

#include <array>
#include <string_view>
#include <vector>

namespace kelvane::logs::optimization {

// The four captured groups of one row match, in the pattern's group order.
using RowGroups = std::array<std::string_view, 4>;

// Every match of the IPOPT iteration-row pattern in `text`, in order.
std::vector<RowGroups> ipopt_row_matches(std::string_view text);

// Every match of the SNOPT major-iteration-row pattern in `text`, in order.
std::vector<RowGroups> snopt_row_matches(std::string_view text);

}  // namespace kelvane::logs::optimization
