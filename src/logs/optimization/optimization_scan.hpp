// The first stage of the optimisation-log analysis: reading a DAFoam optimisation log,
// recognising the optimiser that wrote it, its exit status and the optimiser's iteration
// table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::logs::optimization {

// The optimisers whose output the analysis recognises.
enum class Optimizer { kIpopt, kSnopt, kSlsqp, kUnknown };

// "IPOPT", "SNOPT", "SLSQP" or "unknown".
std::string_view optimizer_name(Optimizer optimizer);

// One row of an optimiser's iteration table. Feasibility and optimality are empty in
// SLSQP rows, whose history file gives only the objective.
struct OptimizationIteration {
  int64_t iteration = 0;
  double objective = 0.0;
  std::optional<double> feasibility;
  std::optional<double> optimality;
  bool operator==(const OptimizationIteration&) const = default;
};

// What the scan found in one log.
struct OptimizationLogScan {
  std::string content;  // the whole log, decoded and with line ends folded to LF
  bool has_nan_inf = false;
  Optimizer optimizer = Optimizer::kUnknown;
  std::optional<std::string> exit_status;  // the exit message without surrounding space
  std::optional<size_t> exit_start;        // byte offset in `content` where the exit report starts
  std::vector<OptimizationIteration> opt_iters;
};

// Scans the text of a log (already decoded and normalised). The iteration table holds the
// IPOPT or SNOPT rows of the text; for SLSQP it stays empty, because its rows come from the
// history file beside the log. Throws ValueError when a number token of an IPOPT or SNOPT
// row is no number, or when an iteration number does not fit in 64 bits.
OptimizationLogScan scan_optimization_text(std::string content);

// The rows of an SLSQP history file's text ("ITER = n OBJ = x" with a D, d, E or e
// exponent), in order, each without feasibility and optimality.
std::vector<OptimizationIteration> parse_slsqp_history(std::string_view text);

// The path of the SLSQP history file "opt_SLSQP.txt" in the directory of `log_file`
// (the bare name when `log_file` holds no separator).
std::string slsqp_history_path(std::string_view log_file);

// Reads the log at `log_file` and scans it; for an SLSQP log also reads the rows of the
// history file beside it when that is a regular file. Throws OsError when the log (or an
// existing history file) cannot be read, and ValueError as scan_optimization_text does.
OptimizationLogScan scan_optimization_log(const std::string& log_file);

}  // namespace kelvane::logs::optimization
