// The summary of a DAFoam optimisation log: optimiser and exit status, iteration table and
// objective change, tolerance report, convergence and residual drops of the last solves,
// and the final objective and constraint values.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "logs/optimization/optimization_scan.hpp"
#include "logs/solver_patterns.hpp"

namespace kelvane::logs::optimization {

// The tolerance report of the flow solver, whose numbers are number tokens (a sign that runs
// into "nan" or "inf" is none): "Function \S+ std (<number>) satisfied the prescribed
// tolerance (<number>)".
std::string tolerance_line_pattern_text();

// Named values of an Objectives or constraints block, in first-seen order of the names.
using NamedValues = std::vector<std::pair<std::string, double>>;

// The summary of one optimisation log. Scan values are moved in from the scan.
struct OptimizationLogSummary {
  Optimizer optimizer = Optimizer::kUnknown;
  std::optional<std::string> exit_status;
  bool has_nan_inf = false;
  std::vector<OptimizationIteration> opt_iters;
  std::optional<double> objective_initial;
  std::optional<double> objective_final;
  std::optional<double> objective_reduction_pct;
  std::optional<double> final_feasibility;
  std::optional<double> final_optimality;
  bool last_primal_converged = false;
  std::optional<double> last_tol_val;
  std::optional<double> last_tol_thr;
  // One entry per field of kResidualFields, in that order.
  std::array<std::optional<double>, kResidualFields.size()> flow_residual_drop_orders;
  std::optional<double> adjoint_residual_drop_orders;
  NamedValues final_obj;
  NamedValues final_con;
};

// Summarises a scanned log; takes the scan's text and table over. Throws ValueError when a
// number token that the summary reads (the last tolerance line, an initial residual of the
// last primal run, an entry of the last Objectives or constraints block, the SLSQP baseline)
// is no number.
OptimizationLogSummary summarize_optimization_log(OptimizationLogScan scan);

// Reads and scans the log at `log_file` and summarises it. Throws what
// scan_optimization_log and summarize_optimization_log throw.
OptimizationLogSummary parse_optimization_log(const std::string& log_file);

}  // namespace kelvane::logs::optimization
