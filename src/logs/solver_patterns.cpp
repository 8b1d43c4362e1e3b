/*
 * Compiles the shared solver-output regexes once per process, on first use, and hands out
 * references to them.
 */
#include "logs/solver_patterns.hpp"

#include <memory>
#include <string>

#include "common/no_destructor.hpp"
#include "logs/number_token.hpp"

namespace kelvane::logs {

const Regex& initial_residual_pattern(size_t field_index) {
  using Patterns = std::array<std::unique_ptr<Regex>, kResidualFields.size()>;
  // The lambda builds all six field patterns at once, on the first call.
  static const NoDestructor<Patterns> patterns([] {
    Patterns compiled;
    for (size_t i = 0; i < kResidualFields.size(); ++i) {
      const std::string text =
          "^" + std::string(kResidualFields[i]) + R"(\s+initRes:\s*()" + kNumberToken + ")";
      compiled[i] = std::make_unique<Regex>(text, RegexFlag::kMultiline);
    }
    return compiled;
  }());
  // std::array::at throws std::out_of_range when field_index is 6 or more.
  return *patterns->at(field_index);
}

const Regex& non_finite_pattern() {
  // The word boundaries keep the letters inside words such as "nanx" or "_inf" from counting.
  static const NoDestructor<Regex> pattern(R"(\b(nan|inf)\b)", RegexFlag::kIgnoreCase);
  return *pattern;
}

const Regex& primal_run_pattern() {
  static const NoDestructor<Regex> pattern(R"(Running Primal Solver\s+\d+)");
  return *pattern;
}

}  // namespace kelvane::logs
