// The last of the successive matches of a pattern, found from the end of the text: in a
// log of hundreds of megabytes whose last report stands near its end this reads a few
// kilobytes where going through all matches reads everything.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/regex.hpp"

namespace kelvane::logs::optimization {

// A pattern that begins with a plain text, `literal`, of which the last successive match
// (as the host's re.finditer gives them) is wanted.
class LastMatchPattern {
 public:
  // For a pattern whose matches can never begin inside one another (then the last place
  // where a match begins is the last successive match).
  LastMatchPattern(std::string_view pattern, std::string_view literal);

  // For a pattern whose match ends at the first `closing` character after its start and
  // holds no other (a block such as "Objectives\s*\n(\{[^}]+\})"), while `literal` holds
  // none. A match may then begin inside an earlier one; the successive matches resume at
  // the last `closing` before the last place where a match begins.
  LastMatchPattern(std::string_view pattern, std::string_view literal, char closing);

  // The last of the successive non-overlapping matches of the pattern in `text`.
  std::optional<RegexMatch> last_match(std::string_view text) const;

 private:
  // The last place in text[0, limit) where a match of the pattern begins.
  std::optional<RegexMatch> last_start_before(std::string_view text, size_t limit) const;

  Regex regex_;
  Regex anchored_;  // the pattern, matched only where the search starts
  std::string literal_;
  std::optional<char> closing_;
};

}  // namespace kelvane::logs::optimization
