#include "logs/solver_patterns.hpp"

#include <memory>
#include <string>

#include "logs/number_token.hpp"

namespace kelvane::logs {

const Regex& initial_residual_pattern(size_t field_index) {
  static const auto patterns = [] {
    std::array<std::unique_ptr<Regex>, kResidualFields.size()> compiled;
    for (size_t i = 0; i < kResidualFields.size(); ++i) {
      const std::string text =
          "^" + std::string(kResidualFields[i]) + R"(\s+initRes:\s*()" + kNumberToken + ")";
      compiled[i] = std::make_unique<Regex>(text, RegexFlag::kMultiline);
    }
    return compiled;
  }();
  return *patterns.at(field_index);
}

const Regex& non_finite_pattern() {
  static const Regex pattern(R"(\b(nan|inf)\b)", RegexFlag::kIgnoreCase);
  return pattern;
}

const Regex& primal_run_pattern() {
  static const Regex pattern(R"(Running Primal Solver\s+\d+)");
  return pattern;
}

}  // namespace kelvane::logs
