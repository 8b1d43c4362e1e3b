// Regular expressions in the host's syntax, run by PCRE2 with JIT compilation.
//
// Patterns behave as the host's `re` does on text for the constructs the library uses:
// leftmost match with backtracking order, lazy and greedy quantifiers, `\b`, ASCII `\d` and
// `\w`, `\s` (which crosses line ends and also holds 0x1C to 0x1F, U+0085 and U+00A0), `$`
// before a final line feed, and in multi-line mode `^` after every line feed (also after the
// last one). Successive matches do not overlap, and an empty match may directly follow a
// non-empty one, as in re.finditer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "common/interrupt.hpp"

namespace kelvane {

// Length in bytes of the character at `pos` of `text` (UTF-8) when the patterns' `\s`
// matches it (ASCII white space, 0x1C to 0x1F, U+0085, U+00A0), else 0. For hand-written
// scanners that must agree with the patterns.
inline size_t pattern_space_length(std::string_view text, size_t pos) {
  const unsigned char c = static_cast<unsigned char>(text[pos]);
  if (c == ' ' || (c >= '\t' && c <= '\r') || (c >= 0x1C && c <= 0x1F)) return 1;
  if (c == 0xC2 && pos + 1 < text.size()) {
    const unsigned char next = static_cast<unsigned char>(text[pos + 1]);
    if (next == 0x85 || next == 0xA0) return 2;
  }
  return 0;
}

// Flags of a pattern, as the host's re flags.
enum class RegexFlag : uint32_t {
  kNone = 0,
  kIgnoreCase = 1u << 0,  // re.IGNORECASE
  kMultiline = 1u << 1,   // re.MULTILINE
  kDotAll = 1u << 2,      // re.DOTALL
};
constexpr RegexFlag operator|(RegexFlag a, RegexFlag b) {
  return static_cast<RegexFlag>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
}

// One match: the span of the whole match (group 0) and of each capturing group. A group
// that did not take part in the match has no span.
class RegexMatch {
 public:
  RegexMatch(std::string_view subject, std::vector<size_t> offsets)
      : subject_(subject), offsets_(std::move(offsets)) {}
  // True when group `i` took part in the match.
  bool has(size_t i) const;
  // The text of group `i`, empty when it did not take part.
  std::string_view group(size_t i) const;
  size_t start(size_t i = 0) const { return offsets_[2 * i]; }
  size_t end(size_t i = 0) const { return offsets_[2 * i + 1]; }

 private:
  std::string_view subject_;
  std::vector<size_t> offsets_;
};

// A compiled pattern. Compile each pattern once (a function-local static in a NoDestructor,
// so that the exit handlers never free it under a thread still matching) and share it:
// matching is safe from several threads at once. Searches and scans over a long subject run
// the host's check (interrupt.hpp) at most every 100 ms and throw whatever it throws.
class Regex {
 public:
  // Compiles `pattern`. Throws RuntimeError naming the pattern when it does not compile.
  explicit Regex(std::string_view pattern, RegexFlag flags = RegexFlag::kNone);
  ~Regex();
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // The first match starting at or after `start` (re.search from `start`), if any.
  // `subject` must be valid UTF-8.
  std::optional<RegexMatch> search(std::string_view subject, size_t start = 0) const;

  // The match that begins exactly at `start` (the compiled pattern's match from `start`), if
  // any. `subject` must be valid UTF-8.
  std::optional<RegexMatch> match(std::string_view subject, size_t start = 0) const;

  // Calls `on_match(const RegexMatch&)` for each successive non-overlapping match, in order,
  // like re.finditer. Throws RuntimeError when the engine fails (for example when a match
  // needs more backtracking memory than allowed).
  template <typename OnMatch>
  void for_each_match(std::string_view subject, OnMatch&& on_match) const {
    Scanner scanner(*this, subject);
    while (const RegexMatch* m = scanner.next()) on_match(*m);
  }

  // All matches, as for_each_match finds them.
  std::vector<RegexMatch> find_all(std::string_view subject) const;

  size_t group_count() const { return group_count_; }

  // Iterates over successive matches; used by for_each_match.
  class Scanner {
   public:
    Scanner(const Regex& regex, std::string_view subject);
    ~Scanner();
    Scanner(const Scanner&) = delete;
    Scanner& operator=(const Scanner&) = delete;
    // The next match, or nullptr when there is none; valid until the next call.
    const RegexMatch* next();

   private:
    const Regex& regex_;
    std::string_view subject_;
    size_t position_ = 0;
    bool last_was_empty_ = false;
    bool done_ = false;
    void* match_data_;
    InterruptPacer pacer_;
    std::optional<RegexMatch> current_;
  };

 private:
  friend class Scanner;
  // The first match at or after `start` (only at `start` with PCRE2_ANCHORED in `options`).
  std::optional<RegexMatch> first_match(std::string_view subject, size_t start,
                                        uint32_t options) const;
  // Runs one match attempt at `start` with PCRE2 `options` (PCRE2_ANCHORED selects the
  // anchored form); returns the offsets or nothing.
  // An unanchored search looks at the host's signals through `pacer` while it walks a long
  // subject (interrupt.hpp), and throws what the check throws.
  std::optional<std::vector<size_t>> match_at(std::string_view subject, size_t start,
                                              uint32_t options, void* match_data,
                                              InterruptPacer& pacer) const;
  void* code_;
  void* anchored_code_;  // the same pattern, anchored when compiled (for PCRE2_ANCHORED)
  size_t group_count_ = 0;
};

}  // namespace kelvane
