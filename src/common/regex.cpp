#include "common/regex.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <locale.h>
#include <pcre2.h>

#include <cstring>
#include <memory>
#include <string>

#include "common/errors.hpp"
#include "common/interrupt.hpp"

namespace kelvane {
namespace {

// How many start places one search tries before the host's signals are looked at.
constexpr size_t kSearchWindowBytes = size_t{1} << 20;

pcre2_code* code_of(void* p) { return static_cast<pcre2_code*>(p); }
pcre2_match_data* data_of(void* p) { return static_cast<pcre2_match_data*>(p); }

// One match context per thread with a JIT stack large enough for the library's patterns.
// The host's engine has no limit on the steps of one match, so neither has this one: a lazy
// or backtracking pattern may have to walk a whole log of hundreds of megabytes.
pcre2_match_context* match_context() {
  struct Context {
    pcre2_match_context* context = pcre2_match_context_create(nullptr);
    pcre2_jit_stack* stack = pcre2_jit_stack_create(32 * 1024, 8 * 1024 * 1024, nullptr);
    Context() {
      pcre2_jit_stack_assign(context, nullptr, stack);
      pcre2_set_match_limit(context, UINT32_MAX);
    }
    ~Context() {
      pcre2_jit_stack_free(stack);
      pcre2_match_context_free(context);
    }
  };
  thread_local Context context;
  return context.context;
}

// Character tables of the "C" locale in which white space also holds the separators 0x1C to
// 0x1F, NEL (U+0085) and the no-break space (U+00A0), as it does for the host's `\s` and `\S`
// (PCRE2 looks up code points below 256 in these tables). The layout (case tables, class
// bitmaps, type bytes) is PCRE2's fixed table format.
const uint8_t* host_character_tables() {
  static const uint8_t* const tables = [] {
    constexpr size_t kClassBitsOffset = 512;  // the white-space bitmap comes first
    constexpr size_t kTypesOffset = 512 + 320;
    constexpr uint8_t kSpaceType = 0x01;
    // pcre2_maketables reads the thread's locale; make that "C" while it runs.
    locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    locale_t previous = uselocale(c_locale);
    const uint8_t* made = pcre2_maketables(nullptr);
    uselocale(previous);
    freelocale(c_locale);
    uint8_t* copy = new uint8_t[kTypesOffset + 256];  // lives for the whole process
    std::memcpy(copy, made, kTypesOffset + 256);
    pcre2_maketables_free(nullptr, made);
    for (unsigned c : {0x1Cu, 0x1Du, 0x1Eu, 0x1Fu, 0x85u, 0xA0u}) {
      copy[kClassBitsOffset + c / 8] |= static_cast<uint8_t>(1u << (c % 8));
      copy[kTypesOffset + c] |= kSpaceType;
    }
    return copy;
  }();
  return tables;
}

std::string error_text(int code) {
  PCRE2_UCHAR buffer[256];
  pcre2_get_error_message(code, buffer, sizeof buffer);
  return reinterpret_cast<const char*>(buffer);
}

// Compiles `pattern` with `options` (and JIT-compiles it). Throws RuntimeError naming the
// pattern when it does not compile.
pcre2_code* compile_pattern(std::string_view pattern, uint32_t options) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_compile_context* compile = pcre2_compile_context_create(nullptr);
  pcre2_set_newline(compile, PCRE2_NEWLINE_LF);
  pcre2_set_character_tables(compile, host_character_tables());
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   options, &error, &offset, compile);
  pcre2_compile_context_free(compile);
  if (code == nullptr) {
    throw RuntimeError("invalid pattern " + std::string(pattern) + ": " + error_text(error) +
                       " at offset " + std::to_string(offset));
  }
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);  // falls back to the interpreter if JIT is off
  return code;
}

}  // namespace

bool RegexMatch::has(size_t i) const { return offsets_[2 * i] != PCRE2_UNSET; }

std::string_view RegexMatch::group(size_t i) const {
  if (!has(i)) return {};
  return subject_.substr(offsets_[2 * i], offsets_[2 * i + 1] - offsets_[2 * i]);
}

Regex::Regex(std::string_view pattern, RegexFlag flags) {
  const uint32_t f = static_cast<uint32_t>(flags);
  uint32_t options = PCRE2_UTF | PCRE2_NO_UTF_CHECK | PCRE2_ALT_CIRCUMFLEX;
  if (f & static_cast<uint32_t>(RegexFlag::kIgnoreCase)) options |= PCRE2_CASELESS;
  if (f & static_cast<uint32_t>(RegexFlag::kMultiline)) options |= PCRE2_MULTILINE;
  if (f & static_cast<uint32_t>(RegexFlag::kDotAll)) options |= PCRE2_DOTALL;
  // The unanchored form takes an offset limit, so that a search can walk a long subject in
  // windows and look at the host's signals between them.
  code_ = compile_pattern(pattern, options | PCRE2_USE_OFFSET_LIMIT);
  // Anchoring at match time would bypass the JIT code, and the interpreter reads white space
  // above 0x7F differently from it; anchored matches get a form anchored when compiled.
  anchored_code_ = compile_pattern(pattern, options | PCRE2_ANCHORED);
  uint32_t count = 0;
  pcre2_pattern_info(code_of(code_), PCRE2_INFO_CAPTURECOUNT, &count);
  group_count_ = count;
}

Regex::~Regex() {
  pcre2_code_free(code_of(code_));
  pcre2_code_free(code_of(anchored_code_));
}

std::optional<std::vector<size_t>> Regex::match_at(std::string_view subject, size_t start,
                                                   uint32_t options, void* match_data,
                                                   InterruptPacer& pacer) const {
  const bool anchored = (options & PCRE2_ANCHORED) != 0;
  pcre2_match_context* context = match_context();
  const auto run = [&](size_t from) {
    return pcre2_match(code_of(anchored ? anchored_code_ : code_),
                       reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), from,
                       (options & ~uint32_t{PCRE2_ANCHORED}) | PCRE2_NO_UTF_CHECK,
                       data_of(match_data), context);
  };
  int rc;
  if (anchored) {
    rc = run(start);
  } else {
    // The start places are tried in windows: a match that starts in a window is the one a
    // single search would find, and a window without one is followed by the next, after a
    // look at the host's signals.
    struct LimitReset {
      pcre2_match_context* context;
      ~LimitReset() { pcre2_set_offset_limit(context, PCRE2_UNSET); }
    } reset{context};
    for (size_t from = start;;) {
      const bool last_window = subject.size() - from <= kSearchWindowBytes;
      const size_t limit = last_window ? PCRE2_UNSET : from + kSearchWindowBytes;
      pcre2_set_offset_limit(context, limit);
      rc = run(from);
      if (rc != PCRE2_ERROR_NOMATCH || last_window) break;
      pacer.advance(kSearchWindowBytes);
      // The next window begins at the limit itself: a start there is tried again, whether
      // the engine counts the limit into the window or not.
      from = limit;
      while (from < subject.size() && (static_cast<unsigned char>(subject[from]) & 0xC0) == 0x80) {
        ++from;
      }
    }
  }
  if (rc == PCRE2_ERROR_NOMATCH) return std::nullopt;
  if (rc < 0) throw RuntimeError("regular expression match failed: " + error_text(rc));
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data_of(match_data));
  std::vector<size_t> offsets(ovector, ovector + 2 * (group_count_ + 1));
  // Groups beyond the highest one that matched are left unset by PCRE2 only up to rc.
  for (size_t i = static_cast<size_t>(rc); i <= group_count_; ++i) {
    offsets[2 * i] = offsets[2 * i + 1] = PCRE2_UNSET;
  }
  return offsets;
}

std::optional<RegexMatch> Regex::first_match(std::string_view subject, size_t start,
                                             uint32_t options) const {
  std::unique_ptr<pcre2_match_data, void (*)(pcre2_match_data*)> data(
      pcre2_match_data_create_from_pattern(code_of(code_), nullptr), pcre2_match_data_free);
  InterruptPacer pacer;
  auto offsets =
      start <= subject.size() ? match_at(subject, start, options, data.get(), pacer) : std::nullopt;
  if (!offsets) return std::nullopt;
  return RegexMatch(subject, std::move(*offsets));
}

std::optional<RegexMatch> Regex::search(std::string_view subject, size_t start) const {
  return first_match(subject, start, 0);
}

std::optional<RegexMatch> Regex::match(std::string_view subject, size_t start) const {
  return first_match(subject, start, PCRE2_ANCHORED);
}

std::vector<RegexMatch> Regex::find_all(std::string_view subject) const {
  std::vector<RegexMatch> matches;
  for_each_match(subject, [&](const RegexMatch& m) { matches.push_back(m); });
  return matches;
}

Regex::Scanner::Scanner(const Regex& regex, std::string_view subject)
    : regex_(regex),
      subject_(subject),
      match_data_(pcre2_match_data_create_from_pattern(code_of(regex.code_), nullptr)) {}

Regex::Scanner::~Scanner() { pcre2_match_data_free(data_of(match_data_)); }

const RegexMatch* Regex::Scanner::next() {
  while (!done_ && position_ <= subject_.size()) {
    std::optional<std::vector<size_t>> offsets;
    if (last_was_empty_) {
      // After an empty match only a non-empty one may start at the same place.
      offsets = regex_.match_at(subject_, position_, PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED,
                                match_data_, pacer_);
      if (!offsets) {
        last_was_empty_ = false;
        if (position_ == subject_.size()) break;
        // Step over one whole character.
        ++position_;
        while (position_ < subject_.size() &&
               (static_cast<unsigned char>(subject_[position_]) & 0xC0) == 0x80) {
          ++position_;
        }
        continue;
      }
    } else {
      offsets = regex_.match_at(subject_, position_, 0, match_data_, pacer_);
      if (!offsets) break;
    }
    const size_t start = (*offsets)[0], end = (*offsets)[1];
    last_was_empty_ = start == end;
    pacer_.advance(end - position_);
    position_ = end;
    current_.emplace(subject_, std::move(*offsets));
    return &*current_;
  }
  done_ = true;
  return nullptr;
}

}  // namespace kelvane
