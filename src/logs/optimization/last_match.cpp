#include "logs/optimization/last_match.hpp"

#include <cstring>

namespace kelvane::logs::optimization {

LastMatchPattern::LastMatchPattern(std::string_view pattern, std::string_view literal)
    : regex_(pattern), anchored_("\\G(?:" + std::string(pattern) + ")"), literal_(literal) {}

LastMatchPattern::LastMatchPattern(std::string_view pattern, std::string_view literal,
                                   char closing)
    : LastMatchPattern(pattern, literal) {
  closing_ = closing;
}

std::optional<RegexMatch> LastMatchPattern::last_start_before(std::string_view text,
                                                              size_t limit) const {
  if (limit < literal_.size()) return std::nullopt;
  size_t candidates = limit - literal_.size() + 1;  // starts in [0, candidates)
  while (candidates > 0) {
    const void* hit = ::memrchr(text.data(), literal_.front(), candidates);
    if (hit == nullptr) break;
    const size_t pos = static_cast<size_t>(static_cast<const char*>(hit) - text.data());
    if (text.compare(pos, literal_.size(), literal_) == 0) {
      if (std::optional<RegexMatch> m = anchored_.search(text, pos)) return m;
    }
    candidates = pos;
  }
  return std::nullopt;
}

std::optional<RegexMatch> LastMatchPattern::last_match(std::string_view text) const {
  std::optional<RegexMatch> last = last_start_before(text, text.size());
  if (!last || !closing_) return last;
  // A match that holds the last start begins after the last closing character before it,
  // and every match before that character ends at or before it; the successive matches
  // therefore take up the search right after it.
  const size_t start = last->start();
  const void* close = ::memrchr(text.data(), *closing_, start);
  const size_t resume = close ? static_cast<size_t>(static_cast<const char*>(close) - text.data()) + 1 : 0;
  return regex_.search(text, resume);
}

}  // namespace kelvane::logs::optimization
