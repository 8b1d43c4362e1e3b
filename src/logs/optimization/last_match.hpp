// The last of the successive matches of a pattern, found from the end of the text: in a
// log of hundreds of megabytes whose last report stands near its end this reads a few
// kilobytes where going through all matches reads everything.
#pragma once

#include <optional>
#include <string_view>

#include "common/regex.hpp"

namespace kelvane::logs::optimization {

// The last of the successive non-overlapping matches of `regex` in `text` (as the host's
// re.finditer gives them), for a pattern whose every match begins with the plain text
// `literal`. Without `closing`, no match of the pattern may begin inside another one; then
// the last place where a match begins holds the last successive match. With `closing`, a
// match ends at the first `closing` character after its start and `literal` holds none (a
// block such as "Objectives\s*\n(\{[^}]+\})"): a match may then begin inside an earlier
// one, and the successive matches resume after the last `closing` before the last place
// where a match begins.
std::optional<RegexMatch> last_match(const Regex& regex, std::string_view literal,
                                     std::string_view text,
                                     std::optional<char> closing = std::nullopt);

}  // namespace kelvane::logs::optimization
