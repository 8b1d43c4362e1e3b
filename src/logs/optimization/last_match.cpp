#include "logs/optimization/last_match.hpp"

#include "logs/paced_search.hpp"

namespace kelvane::logs::optimization {
namespace {

// The match at the last place in `text` where one begins.
std::optional<RegexMatch> match_at_last_start(const Regex& regex, std::string_view literal,
                                              std::string_view text) {
  std::optional<RegexMatch> found;
  find_last_paced(text, literal, text.size(), [&](size_t pos) {
    found = regex.match(text, pos);
    return found.has_value();
  });
  return found;
}

}  // namespace

std::optional<RegexMatch> last_match(const Regex& regex, std::string_view literal,
                                     std::string_view text, std::optional<char> closing) {
  std::optional<RegexMatch> last = match_at_last_start(regex, literal, text);
  if (!last || !closing) return last;
  // A match that holds the last start begins after the last closing character before it,
  // and every match before that character ends at or before it; the successive matches
  // therefore take up the search right after it.
  const size_t close = find_last_paced(text, std::string_view(&*closing, 1), last->start(),
                                       [](size_t) { return true; });
  return regex.search(text, close == std::string_view::npos ? 0 : close + 1);
}

}  // namespace kelvane::logs::optimization
