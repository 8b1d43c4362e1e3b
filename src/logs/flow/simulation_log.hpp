// The series that a DAFoam flow-solver log holds: force coefficients, initial residuals,
// non-finite numbers and primal-run starts.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "common/regex.hpp"
#include "logs/solver_patterns.hpp"

namespace kelvane::logs::flow {

// The force coefficients, in report order.
inline constexpr std::array<std::string_view, 3> kCoefficients = {"CD", "CL", "CM"};

// "^<name>:\s*(N)(?:\s+\w+:\s*(N))?(?:\s+std:\s*(N))?(?:\s+slope:\s*(N))?", multi-line,
// for kCoefficients[index]; N is the number token. Compiled once per process.
const Regex& coefficient_pattern(size_t index);

// The values of one coefficient's lines, in log order.
struct CoefficientSeries {
  std::vector<double> values;   // the instantaneous value of every line
  std::vector<double> time_op;  // the time-operation value of the lines that carry one

  bool operator==(const CoefficientSeries&) const = default;
};

struct SimulationLog {
  std::array<CoefficientSeries, kCoefficients.size()> coefficients;  // CD, CL, CM
  std::optional<double> cd_stddev, cl_stddev;  // the last printed for CD and CL
  std::optional<double> cd_slope, cl_slope;
  std::array<std::vector<double>, kResidualFields.size()> init_res;  // per field, log order
  bool has_nan_inf = false;
  size_t n_primal_runs = 0;

  bool operator==(const SimulationLog&) const = default;
};

// Reads the series from the full text of a flow-solver log in one pass over its line
// starts plus two searches. Every captured number is converted, also those of which only
// the last is kept. Throws ValueError for the first number that does not convert, taken
// in the order: CD, CL, CM values; CD, CL, CM time-operation values; CD, CL standard
// deviations; CD, CL slopes; residuals field by field.
SimulationLog parse_simulation_log(std::string_view text);

// The same result, found by running every pattern over the whole text with the regex
// engine, one scan per pattern. The reference for the line-start pass.
SimulationLog parse_simulation_log_by_patterns(std::string_view text);

}  // namespace kelvane::logs::flow
