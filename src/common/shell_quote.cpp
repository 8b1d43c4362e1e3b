/*
 * Quotes one word for a POSIX shell: a non-empty word made only of the accepted characters comes
 * back as it is; any other word is wrapped in single quotes.
 */
#include "common/shell_quote.hpp"

#include <algorithm>

namespace kelvane {
namespace {

bool is_safe_char(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '_': case '@': case '%': case '+': case '=': case ':': case ',': case '.': case '/':
    case '-':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string shell_quote(std::string_view word) {
  if (word.empty()) return "''";
  // Bytes above 0x7F, such as UTF-8, convert to unsigned values over 127 and are never accepted.
  if (std::all_of(word.begin(), word.end(), [](char c) { return is_safe_char(c); })) {
    return std::string(word);
  }
  std::string quoted = "'";
  for (char c : word) {
    if (c == '\'') {
      // Closes the quote, writes the quote inside double quotes and reopens, so it's becomes
      // 'it'"'"'s'.
      quoted += "'\"'\"'";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

}  // namespace kelvane
