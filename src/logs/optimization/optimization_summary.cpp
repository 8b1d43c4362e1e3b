#include "logs/optimization/optimization_summary.hpp"

#include <cmath>
#include <string>
#include <unordered_map>

#include "common/regex.hpp"
#include "logs/number_token.hpp"
#include "logs/optimization/adjoint_residuals.hpp"
#include "logs/optimization/host_text.hpp"
#include "logs/optimization/last_match.hpp"
#include "logs/optimization/literal_search.hpp"

namespace kelvane::logs::optimization {
namespace {

// "^" and the field name (inserted as it stands), then white space, "initRes:" and the
// number token.
std::string initial_residual_pattern(std::string_view field) {
  std::string pattern = "^";
  pattern.append(field).append(R"(\s+initRes:\s*()").append(kNumberToken).append(")");
  return pattern;
}

// The text shapes of the summary, compiled once per process.
struct SummaryPatterns {
  // Only the last tolerance line, primal-run marker and block count.
  LastMatchPattern tolerance_line{
      R"(Function \S+ std ([\d.eE+\-]+) satisfied the prescribed tolerance ([\d.eE+\-]+))",
      "Function "};
  LastMatchPattern primal_marker{R"(Running Primal Solver\s+\d+)", "Running Primal Solver"};
  LastMatchPattern objectives_block{R"(Objectives\s*\n(\{[^}]+\}))", "Objectives", '}'};
  LastMatchPattern constraints_block{R"(Nonlinear constraints\s*\n(\{[^}]+\}))",
                                     "Nonlinear constraints", '}'};
  Regex block_entry{R"('([^']+)':\s*array\(\[([\d.eE+\-]+)\]\))"};
  Regex slsqp_baseline_block{R"(pyOptSparse_SLSQP\|0.*?Objectives\s*\n(\{[^}]+\}))",
                             RegexFlag::kDotAll};
  Regex baseline_entry{R"('[^']+':\s*array\(\[([\d.eE+\-]+)\]\))"};
  std::array<Regex, kFlowFields.size()> initial_residual{
      Regex(initial_residual_pattern(kFlowFields[0]), RegexFlag::kMultiline),
      Regex(initial_residual_pattern(kFlowFields[1]), RegexFlag::kMultiline),
      Regex(initial_residual_pattern(kFlowFields[2]), RegexFlag::kMultiline),
      Regex(initial_residual_pattern(kFlowFields[3]), RegexFlag::kMultiline),
      Regex(initial_residual_pattern(kFlowFields[4]), RegexFlag::kMultiline),
      Regex(initial_residual_pattern(kFlowFields[5]), RegexFlag::kMultiline)};
};

const SummaryPatterns& patterns() {
  static const SummaryPatterns p;
  return p;
}

constexpr std::string_view kConvergedPhrase = "satisfied the prescribed tolerance";

// The first entry's number of the Objectives block after "pyOptSparse_SLSQP|0".
std::optional<double> slsqp_baseline_objective(std::string_view content) {
  const SummaryPatterns& p = patterns();
  // Every baseline block begins with the run's name; the search starts at its first place.
  const size_t start = find_literal(content, "pyOptSparse_SLSQP|0");
  if (start == std::string_view::npos) return std::nullopt;
  const std::optional<RegexMatch> block = p.slsqp_baseline_block.search(content, start);
  if (!block) return std::nullopt;
  const std::optional<RegexMatch> entry = p.baseline_entry.search(block->group(1));
  if (!entry) return std::nullopt;
  return token_number(entry->group(1));
}

std::optional<double> reduction_pct(std::optional<double> initial, std::optional<double> final) {
  if (!initial || *initial == 0.0 || !final) return std::nullopt;
  return 100.0 * (*initial - *final) / std::fabs(*initial);
}

void summarize_iterations(OptimizationLogSummary& s) {
  if (s.opt_iters.empty()) return;
  const OptimizationIteration& first = s.opt_iters.front();
  const OptimizationIteration& last = s.opt_iters.back();
  s.objective_initial = first.objective;
  s.objective_final = last.objective;
  s.objective_reduction_pct = reduction_pct(s.objective_initial, s.objective_final);
  s.final_feasibility = last.feasibility;
  s.final_optimality = last.optimality;
}

void read_last_tolerance(std::string_view content, OptimizationLogSummary& s) {
  if (const std::optional<RegexMatch> m = patterns().tolerance_line.last_match(content)) {
    s.last_tol_val = token_number(m->group(1));
    s.last_tol_thr = token_number(m->group(2));
  }
}

// The text of the last flow solve: from the last primal-run marker on.
std::string_view last_primal_run(std::string_view before_exit) {
  const std::optional<RegexMatch> marker = patterns().primal_marker.last_match(before_exit);
  return marker ? before_exit.substr(marker->start()) : before_exit;
}

// Minus log10 of the last initial residual of each field; every residual is read.
void read_flow_drops(std::string_view last_primal, OptimizationLogSummary& s) {
  for (size_t i = 0; i < kFlowFields.size(); ++i) {
    std::optional<double> last;
    patterns().initial_residual[i].for_each_match(
        last_primal, [&](const RegexMatch& m) { last = token_number(m.group(1)); });
    if (last && *last > 0.0) s.flow_residual_drop_orders[i] = -std::log10(*last);
  }
}

// The entries of the last block that `block` finds; a repeated name keeps its first place
// and takes the later value.
NamedValues last_block_values(const LastMatchPattern& block, std::string_view content) {
  NamedValues values;
  const std::optional<RegexMatch> last = block.last_match(content);
  if (!last) return values;
  std::unordered_map<std::string_view, size_t> place;
  patterns().block_entry.for_each_match(last->group(1), [&](const RegexMatch& m) {
    const double value = token_number(m.group(2));
    const auto [it, added] = place.emplace(m.group(1), values.size());
    if (added) {
      values.emplace_back(std::string(m.group(1)), value);
    } else {
      values[it->second].second = value;
    }
  });
  return values;
}

}  // namespace

OptimizationLogSummary summarize_optimization_log(OptimizationLogScan scan) {
  const std::string_view content = scan.content;
  OptimizationLogSummary s;
  s.optimizer = scan.optimizer;
  s.exit_status = std::move(scan.exit_status);
  s.has_nan_inf = scan.has_nan_inf;
  s.opt_iters = std::move(scan.opt_iters);

  std::optional<double> baseline;
  if (s.optimizer == Optimizer::kSlsqp) baseline = slsqp_baseline_objective(content);
  summarize_iterations(s);
  read_last_tolerance(content, s);

  const std::string_view before_exit = content.substr(0, scan.exit_start.value_or(content.size()));
  const std::string_view last_primal = last_primal_run(before_exit);
  s.last_primal_converged = last_primal.find(kConvergedPhrase) != std::string_view::npos;
  read_flow_drops(last_primal, s);
  s.adjoint_residual_drop_orders = adjoint_drop_orders(last_adjoint_residuals(before_exit));

  const SummaryPatterns& p = patterns();
  s.final_obj = last_block_values(p.objectives_block, content);
  s.final_con = last_block_values(p.constraints_block, content);

  // SLSQP history rows carry the iterates only; the baseline and the final Objectives block
  // give the true first and last objective.
  if (baseline && !s.final_obj.empty()) {
    s.objective_initial = baseline;
    s.objective_final = s.final_obj.front().second;
    if (*baseline != 0.0) s.objective_reduction_pct = reduction_pct(baseline, s.objective_final);
  }
  return s;
}

OptimizationLogSummary parse_optimization_log(const std::string& log_file) {
  return summarize_optimization_log(scan_optimization_log(log_file));
}

}  // namespace kelvane::logs::optimization
