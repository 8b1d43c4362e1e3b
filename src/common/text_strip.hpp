// White-space trimming of UTF-8 text with the host's notion of white space (str.strip).
#pragma once

#include <cstddef>
#include <string_view>

namespace kelvane {

// `text` without leading and trailing white space: the ASCII controls 0x09-0x0D and
// 0x1C-0x1F, the blank, and the Unicode spaces U+0085, U+00A0, U+1680, U+2000-U+200A,
// U+2028, U+2029, U+202F, U+205F and U+3000 when they are validly UTF-8 encoded.
std::string_view strip(std::string_view text);

// `text` without trailing white space (str.rstrip).
std::string_view rstrip(std::string_view text);

// The length in bytes of the white-space character (as above) that `text` starts with, or 0.
size_t leading_space_length(std::string_view text);

}  // namespace kelvane
