// A fast search for the words "nan" and "inf" in solver output.
#pragma once

#include <cstddef>
#include <string_view>

namespace kelvane::logs {

// The offset of the first match of the non-finite pattern "\b(nan|inf)\b" (ignoring case,
// ASCII word characters) in `text`, or std::string_view::npos when there is none. Finds
// exactly what the regex finds, sixteen bytes at a time.
size_t find_non_finite_word(std::string_view text);

}  // namespace kelvane::logs
