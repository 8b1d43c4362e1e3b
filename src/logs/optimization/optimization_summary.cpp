/*
 * Turns a scan into a summary. The scan's fields are moved in, and the objective change and the
 * final feasibility and optimality come from the first and last iteration rows. Other values are
 * read from the text with regexes compiled once, on first use. The last tolerance line and the
 * last Objectives and constraints blocks are read from the whole log. The primal convergence
 * phrase and the flow residuals come only from the last primal run before the exit report, and the
 * adjoint residuals from all text before it. For SLSQP a baseline block can then replace the
 * objective change.
 */
#include "logs/optimization/optimization_summary.hpp"

#include <cmath>
#include <string>
#include <unordered_map>

#include "common/no_destructor.hpp"
#include "common/regex.hpp"
#include "logs/captured_number.hpp"
#include "logs/number_token.hpp"
#include "logs/optimization/adjoint_residuals.hpp"
#include "logs/optimization/host_text.hpp"
#include "logs/optimization/last_match.hpp"
#include "logs/optimization/literal_search.hpp"
#include "logs/solver_patterns.hpp"

namespace kelvane::logs::optimization {
namespace {

// The text shapes of the summary that the flow-log analysis does not share, compiled once
// per process.
struct SummaryPatterns {
  Regex tolerance_line{tolerance_line_pattern_text()};
  Regex objectives_block{R"(Objectives\s*\n(\{[^}]+\}))"};
  Regex constraints_block{R"(Nonlinear constraints\s*\n(\{[^}]+\}))"};
  // Each entry needs a quoted name and exactly one number token right after "array(["; an array
  // with a second element or a leading space gives no entry.
  Regex block_entry{R"('([^']+)':\s*array\(\[()" + std::string(kNumberToken) + R"()\]\))"};
  // With kDotAll the lazy .*? crosses lines and stops at the first Objectives block after the
  // marker.
  Regex slsqp_baseline_block{R"(pyOptSparse_SLSQP\|0.*?Objectives\s*\n(\{[^}]+\}))",
                             RegexFlag::kDotAll};
  Regex baseline_entry{R"('[^']+':\s*array\(\[()" + std::string(kNumberToken) + R"()\]\))"};
};

const SummaryPatterns& patterns() {
  static const NoDestructor<SummaryPatterns> p;
  return *p;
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
  return captured_float(entry->group(1));
}

// A zero initial value gives no percentage. Dividing by the magnitude keeps a positive result
// meaning a decrease: -2 to -3 gives 100 * (-2 + 3) / 2 = 50.
std::optional<double> reduction_pct(std::optional<double> initial, std::optional<double> final) {
  if (!initial || *initial == 0.0 || !final) return std::nullopt;
  return 100.0 * (*initial - *final) / std::fabs(*initial);
}

void summarize_iterations(OptimizationLogSummary& s) {
  // Without rows these fields stay empty; SLSQP rows leave feasibility and optimality empty.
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
  // Only the last match is converted, so a malformed number in an earlier tolerance line never
  // throws.
  const std::optional<RegexMatch> m = last_match(patterns().tolerance_line, "Function ", content);
  if (m) {
    s.last_tol_val = captured_float(m->group(1));
    s.last_tol_thr = captured_float(m->group(2));
  }
}

// The text of the last flow solve: from the last primal-run marker on.
std::string_view last_primal_run(std::string_view before_exit) {
  const std::optional<RegexMatch> marker =
      last_match(primal_run_pattern(), "Running Primal Solver", before_exit);
  // Without a marker, the whole text before the exit counts as the last run.
  return marker ? before_exit.substr(marker->start()) : before_exit;
}

// Minus log10 of the last initial residual of each field; every residual is read.
void read_flow_drops(std::string_view last_primal, OptimizationLogSummary& s) {
  for (size_t i = 0; i < kResidualFields.size(); ++i) {
    std::optional<double> last;
    initial_residual_pattern(i).for_each_match(
        last_primal, [&](const RegexMatch& m) { last = captured_float(m.group(1)); });
    // A last value of 1e-5 gives 5 and a value of 1 gives minus zero; zero or a negative value
    // gives no entry.
    if (last && *last > 0.0) s.flow_residual_drop_orders[i] = -std::log10(*last);
  }
}

// The entries of the last block that `block` finds; a repeated name keeps its first place
// and takes the later value.
NamedValues last_block_values(const Regex& block, std::string_view literal,
                              std::string_view content) {
  NamedValues values;
  const std::optional<RegexMatch> last = last_match(block, literal, content, '}');
  if (!last) return values;
  // The map keeps each name's index in values. A name seen again overwrites the value at its first
  // place, so CD 0.5 then CD 0.25 leaves one CD entry of 0.25.
  std::unordered_map<std::string_view, size_t> place;
  patterns().block_entry.for_each_match(last->group(1), [&](const RegexMatch& m) {
    const double value = captured_float(m.group(2));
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

std::string tolerance_line_pattern_text() {
  const std::string number = std::string("(") + kNumberToken + ")";
  return R"(Function \S+ std )" + number + " satisfied the prescribed tolerance " + number;
}

OptimizationLogSummary summarize_optimization_log(OptimizationLogScan scan) {
  // The view stays valid because scan.content is never moved out; only exit_status and opt_iters
  // are.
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

  // Without an exit report, the whole text counts as before the exit.
  const std::string_view before_exit = content.substr(0, scan.exit_start.value_or(content.size()));
  const std::string_view last_primal = last_primal_run(before_exit);
  s.last_primal_converged = find_literal(last_primal, kConvergedPhrase) != std::string_view::npos;
  read_flow_drops(last_primal, s);
  s.adjoint_residual_drop_orders = adjoint_drop_orders(last_adjoint_residuals(before_exit));

  const SummaryPatterns& p = patterns();
  s.final_obj = last_block_values(p.objectives_block, "Objectives", content);
  s.final_con = last_block_values(p.constraints_block, "Nonlinear constraints", content);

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
