#include "logs/optimization/table_rows.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>

#include "common/cpu_dispatch.hpp"
#include "common/regex.hpp"
#include "logs/optimization/byte_blocks.hpp"
#include "logs/paced_search.hpp"

namespace kelvane::logs::optimization {
namespace {

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_token(char c) {
  return is_digit(c) || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
}

// A walk through one candidate match; every step consumes a maximal run of its class.
class Walk {
 public:
  Walk(std::string_view text, size_t pos) : text_(text), pos_(pos) {}
  size_t pos() const { return pos_; }

  // \s* (at_least 0) or \s+ (at_least 1).
  bool spaces(size_t at_least) {
    size_t count = 0;
    for (size_t n; pos_ < text_.size() && (n = pattern_space_length(text_, pos_)) != 0; pos_ += n)
      ++count;
    return count >= at_least;
  }
  // c?: steps over `c` when it stands at the walk's place.
  void optional(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) ++pos_;
  }
  // \d+: the run, or nothing when it is empty.
  std::optional<std::string_view> digits() { return run(is_digit); }
  // [\d.eE+\-]+: the run, or nothing when it is empty.
  std::optional<std::string_view> token() { return run(is_token); }
  // A number token (logs/number_token.hpp): the run of [\d.eE+\-], or nothing when it is
  // empty or runs straight into "nan" or "inf" in any case.
  std::optional<std::string_view> number() {
    std::optional<std::string_view> token = run(is_token);
    if (token && (followed_by_ignoring_case("nan") || followed_by_ignoring_case("inf"))) {
      return std::nullopt;
    }
    return token;
  }

 private:
  template <typename InClass>
  std::optional<std::string_view> run(InClass in_class) {
    const size_t begin = pos_;
    while (pos_ < text_.size() && in_class(text_[pos_])) ++pos_;
    if (pos_ == begin) return std::nullopt;
    return text_.substr(begin, pos_ - begin);
  }
  // True when the text at the walk's place begins with `lower` in any letter case.
  bool followed_by_ignoring_case(std::string_view lower) const {
    if (text_.size() - pos_ < lower.size()) return false;
    for (size_t i = 0; i < lower.size(); ++i) {
      if ((text_[pos_ + i] | 0x20) != lower[i]) return false;
    }
    return true;
  }

  std::string_view text_;
  size_t pos_;
};

// The match of one pattern starting at line start `pos`, with its end.
struct RowMatch {
  RowGroups groups;
  size_t end = 0;
};

// Each matcher sets `spaces_end` to the end of the white space that the pattern begins with.
std::optional<RowMatch> ipopt_row_at(std::string_view text, size_t pos, size_t& spaces_end) {
  Walk w(text, pos);
  RowMatch m;
  w.spaces(0);
  spaces_end = w.pos();
  for (size_t g = 0; g < 4; ++g) {
    if (g > 0 && !w.spaces(1)) return std::nullopt;
    const std::optional<std::string_view> field = g == 0 ? w.digits() : w.number();
    if (!field) return std::nullopt;
    m.groups[g] = *field;
    if (g == 0) w.optional('r');  // a row of the restoration phase
  }
  m.end = w.pos();
  return m;
}

std::optional<RowMatch> snopt_row_at(std::string_view text, size_t pos, size_t& spaces_end) {
  // Itns, Major (group 1), Minor, Step, nCon, then groups 2 to 4.
  static constexpr bool kDigitsOnly[8] = {true, true, true, false, true, false, false, false};
  static constexpr int kGroup[8] = {-1, 0, -1, -1, -1, 1, 2, 3};
  Walk w(text, pos);
  RowMatch m;
  for (size_t i = 0; i < 8; ++i) {
    const bool spaced = w.spaces(1);
    if (i == 0) spaces_end = w.pos();
    if (!spaced) return std::nullopt;
    // The Step column is no captured number: a plain token run.
    const std::optional<std::string_view> field = kDigitsOnly[i]   ? w.digits()
                                                  : kGroup[i] >= 0 ? w.number()
                                                                   : w.token();
    if (!field) return std::nullopt;
    if (kGroup[i] >= 0) m.groups[kGroup[i]] = *field;
  }
  m.end = w.pos();
  return m;
}

// Bytes set where place p + i is a line start (text[p + i - 1] is a line feed) whose byte
// is below ':' or is 0xC2: every place where a match can begin (digits, white space and the
// lead byte of U+0085 and U+00A0), and a few more that the walk then refuses. Inlined into
// each compiled variant of the caller.
[[gnu::always_inline]] inline void candidates(const char* p, Bytes& hit) {
  Bytes before, at;
  std::memcpy(&before, p - 1, kBlock);
  std::memcpy(&at, p, kBlock);
  hit = (before == '\n') & ((at < ':') | (at == 0xC2));
}

using RowAt = std::optional<RowMatch> (*)(std::string_view, size_t, size_t&);

// Successive non-overlapping matches: the walk is tried at every line start that may begin
// a match, in order, and after a match the search goes on from its end. Line starts are
// looked at 64 at a time. Inlined into an AVX2 and a baseline variant below.
[[gnu::always_inline]] inline std::vector<RowGroups> rows_in_blocks(std::string_view text,
                                                                    RowAt row_at) {
  std::vector<RowGroups> rows;
  size_t p = 0;  // where the next match may start
  // A line start inside (or right after) the white space that a failed attempt began with
  // reaches the same place after it and fails there too; such starts are not tried again,
  // so that a long run of blank lines is walked once.
  size_t untried_from = 0;
  const auto try_at = [&](size_t at) -> size_t {
    if (at < untried_from) return 0;
    size_t spaces_end = at;
    const std::optional<RowMatch> m = row_at(text, at, spaces_end);
    if (!m) {
      untried_from = spaces_end + 1;
      return 0;
    }
    rows.push_back(m->groups);
    return m->end;
  };
  if (!text.empty()) p = try_at(0);
  p = p > 0 ? p : 1;  // from here on a line start follows a line feed
  // The blocks are walked a window at a time, with a look at the host's signals between.
  InterruptPacer pacer;
  while (p + 2 * kBlock <= text.size()) {
    const size_t window_start = p;
    const size_t window_end = std::min(text.size(), p + kPacedWindowBytes);
    while (p + 2 * kBlock <= window_end) {
      Bytes first, second;
      candidates(text.data() + p, first);
      candidates(text.data() + p + kBlock, second);
      size_t next = p + 2 * kBlock;
      if (any_set(first | second)) {
        for (uint64_t mask = bit_mask(first) | uint64_t{bit_mask(second)} << kBlock; mask != 0;
             mask &= mask - 1) {
          if (const size_t end = try_at(p + std::countr_zero(mask))) {
            next = end;
            break;
          }
        }
      }
      p = next;
    }
    pacer.advance(p - window_start);
  }
  for (; p < text.size(); ++p) {
    if (text[p - 1] != '\n') continue;
    if (const size_t end = try_at(p)) p = end - 1;
  }
  return rows;
}

__attribute__((target("avx2"))) std::vector<RowGroups> rows_avx2(std::string_view text,
                                                                 RowAt row_at) {
  return rows_in_blocks(text, row_at);
}

std::vector<RowGroups> rows_baseline(std::string_view text, RowAt row_at) {
  return rows_in_blocks(text, row_at);
}

// The variant for this processor, chosen on the first call.
std::vector<RowGroups> all_rows(std::string_view text, RowAt row_at) {
  static const auto variant = avx2_or_baseline(rows_avx2, rows_baseline);
  return variant(text, row_at);
}

}  // namespace

std::vector<RowGroups> ipopt_row_matches(std::string_view text) {
  return all_rows(text, ipopt_row_at);
}

std::vector<RowGroups> snopt_row_matches(std::string_view text) {
  return all_rows(text, snopt_row_at);
}

}  // namespace kelvane::logs::optimization
