// The search for the words nan and inf in a log, the hot path of the optimisation-log scan.
#pragma once

#include <string_view>

namespace kelvane::logs::optimization {

// True when "\b(nan|inf)\b" with the ignore-case flag matches somewhere in `text` (UTF-8),
// with the word characters of the library's patterns: ASCII letters, digits and the
// underscore. A hand-written scanner that reads 32 positions at a time; its matches are
// those of the pattern (see the differential test).
bool contains_nan_inf_word(std::string_view text);

}  // namespace kelvane::logs::optimization
