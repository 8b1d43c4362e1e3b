#include "logs/flow/line_matchers.hpp"

#include <array>

#include "common/regex.hpp"

namespace kelvane::logs::flow {
namespace {

bool is_word(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// The characters of a number token: digits, point, exponent letters and signs.
constexpr auto kNumberChars = [] {
  std::array<bool, 256> table{};
  for (unsigned char c : std::string_view("0123456789.eE+-")) table[c] = true;
  return table;
}();

bool is_number_char(char c) { return kNumberChars[static_cast<unsigned char>(c)]; }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// True when `word` stands in `text` at `i`. Byte by byte: the words are a few letters long.
bool word_at(std::string_view text, size_t i, std::string_view word) {
  if (word.size() > text.size() - i) return false;
  for (size_t k = 0; k < word.size(); ++k) {
    if (text[i + k] != word[k]) return false;
  }
  return true;
}

size_t skip_spaces(std::string_view text, size_t i) {
  for (size_t n; i < text.size() && (n = pattern_space_length(text, i)) != 0;) i += n;
  return i;
}

// The number token at `i`: the whole run of number characters, unless it is empty or runs
// straight into "nan" or "inf" (any case). No shorter run is tried, as the token is
// possessive.
std::optional<std::string_view> number_token(std::string_view text, size_t i) {
  size_t end = i;
  while (end < text.size() && is_number_char(text[end])) ++end;
  if (end == i) return std::nullopt;
  if (end + 3 <= text.size()) {
    const char a = lower(text[end]), b = lower(text[end + 1]), c = lower(text[end + 2]);
    if ((a == 'n' && b == 'a' && c == 'n') || (a == 'i' && b == 'n' && c == 'f')) {
      return std::nullopt;
    }
  }
  return text.substr(i, end - i);
}

// "\s+<label>:\s*(N)" at `i`, where an empty `label` stands for "\w+". Greedy white space
// and word runs never give back a character here: what they could give back cannot start
// the part that follows them.
std::optional<std::string_view> labelled_number(std::string_view text, size_t i,
                                                std::string_view label) {
  size_t j = skip_spaces(text, i);
  if (j == i) return std::nullopt;
  if (label.empty()) {
    const size_t word = j;
    while (j < text.size() && is_word(text[j])) ++j;
    if (j == word) return std::nullopt;
  } else {
    if (!word_at(text, j, label)) return std::nullopt;
    j += label.size();
  }
  if (j >= text.size() || text[j] != ':') return std::nullopt;
  return number_token(text, skip_spaces(text, j + 1));
}

size_t end_of(std::string_view text, std::string_view token) {
  return static_cast<size_t>(token.data() + token.size() - text.data());
}

}  // namespace

std::optional<CoefficientLine> match_coefficient_line(std::string_view text, size_t start,
                                                      std::string_view name) {
  if (!word_at(text, start, name)) return std::nullopt;
  size_t i = start + name.size();
  if (i >= text.size() || text[i] != ':') return std::nullopt;
  const auto value = number_token(text, skip_spaces(text, i + 1));
  if (!value) return std::nullopt;
  CoefficientLine line{*value, {}, {}, {}, end_of(text, *value)};
  // The optional pairs, each tried once from where the match stands, in pattern order.
  const std::pair<std::string_view, std::string_view CoefficientLine::*> pairs[] = {
      {"", &CoefficientLine::time_op},
      {"std", &CoefficientLine::stddev},
      {"slope", &CoefficientLine::slope}};
  for (const auto& [label, group] : pairs) {
    if (const auto number = labelled_number(text, line.end, label)) {
      line.*group = *number;
      line.end = end_of(text, *number);
    }
  }
  return line;
}

std::optional<ResidualLine> match_residual_line(std::string_view text, size_t start,
                                                std::string_view field) {
  if (!word_at(text, start, field)) return std::nullopt;
  const auto value = labelled_number(text, start + field.size(), "initRes");
  if (!value) return std::nullopt;
  return ResidualLine{*value, end_of(text, *value)};
}

}  // namespace kelvane::logs::flow
