// Searches over a whole log that look at the host's signals on the way: a search that finds
// nothing in a log of gigabytes takes seconds, and Ctrl-C must end it within a fraction of
// one.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstring>
#include <string_view>

#include "common/interrupt.hpp"

namespace kelvane::logs {

// How many start places one step of a paced search looks at.
inline constexpr size_t kPacedWindowBytes = size_t{1} << 20;

// The first place at or after `from` where `find` finds something, found window by window.
// `find(view, from)` returns the first place at or after `from` in `view` (a prefix of
// `text`), or npos; it must decide about a place when `reach` bytes after it are in the view.
// Between windows the host's check runs at most every 100 ms (interrupt.hpp); throws what it
// throws.
template <typename Find>
size_t find_paced(std::string_view text, size_t from, size_t reach, Find&& find) {
  InterruptPacer pacer;
  while (from <= text.size() && text.size() - from > kPacedWindowBytes + reach) {
    const size_t window_end = from + kPacedWindowBytes;
    const size_t hit = find(text.substr(0, window_end + reach), from);
    if (hit < window_end) return hit;
    pacer.advance(kPacedWindowBytes);
    from = window_end;
  }
  return find(text, from);
}

// The last place before `limit` where the plain text `literal` begins and `accept(place)`
// holds, or npos; looks backwards, window by window, at the host's signals as find_paced does.
template <typename Accept>
size_t find_last_paced(std::string_view text, std::string_view literal, size_t limit,
                       Accept&& accept) {
  if (literal.empty() || limit > text.size() || limit < literal.size()) {
    return std::string_view::npos;
  }
  InterruptPacer pacer;
  size_t candidates = limit - literal.size() + 1;  // starts in [0, candidates)
  while (candidates > 0) {
    const size_t low = candidates > kPacedWindowBytes ? candidates - kPacedWindowBytes : 0;
    const void* hit = ::memrchr(text.data() + low, literal.front(), candidates - low);
    if (hit == nullptr) {
      pacer.advance(candidates - low);
      candidates = low;
      continue;
    }
    const size_t pos = static_cast<size_t>(static_cast<const char*>(hit) - text.data());
    if (text.compare(pos, literal.size(), literal) == 0 && accept(pos)) return pos;
    pacer.advance(candidates - pos);  // a first byte on every line must not starve the check
    candidates = pos;
  }
  return std::string_view::npos;
}

}  // namespace kelvane::logs
