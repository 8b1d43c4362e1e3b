// Finding a plain text in a log at memory speed: the searches that the optimisation-log
// scan starts with (optimiser headers and markers, exit lines) mostly find nothing or stand
// near the end of hundreds of megabytes.
#pragma once

#include <cstddef>
#include <string_view>

namespace kelvane::logs::optimization {

// The position of the first occurrence of `needle` (not empty) in `text` at or after
// `from`, or npos. Compares the first and the last byte of the needle at 32 places at a
// time and checks the whole needle only where both agree.
size_t find_literal(std::string_view text, std::string_view needle, size_t from = 0);

// The first place at or after `from` where `a` or `b` (neither empty) begins, or npos; both
// are looked for in the same pass.
size_t find_either(std::string_view text, std::string_view a, std::string_view b, size_t from = 0);

}  // namespace kelvane::logs::optimization
