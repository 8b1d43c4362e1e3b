// Quoting of one word for a POSIX shell, as the host's shlex.quote does it.
#pragma once

#include <string>
#include <string_view>

namespace kelvane {

// Returns `word` unchanged when it is not empty and holds only ASCII letters, digits and
// the characters _@%+=:,./- ; "''" for an empty word; otherwise the word in single quotes,
// each inner single quote written as '"'"'.
std::string shell_quote(std::string_view word);

}  // namespace kelvane
