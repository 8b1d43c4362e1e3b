// The patterns of DAFoam solver output that the flow-log and the optimisation-log analyses
// both read: initial residuals per field, non-finite numbers and primal-run starts.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "common/regex.hpp"

namespace kelvane::logs {

// The solved fields whose initial residuals are reported, in report order.
inline constexpr std::array<std::string_view, 6> kResidualFields = {"U0", "U1", "U2",
                                                                    "he", "p",  "nuTilda"};

// "^<field>\s+initRes:\s*(<number>)", multi-line, for kResidualFields[field_index].
// Compiled once per process.
const Regex& initial_residual_pattern(size_t field_index);

// "\b(nan|inf)\b", ignoring case: a non-finite number printed anywhere.
const Regex& non_finite_pattern();

// "Running Primal Solver\s+\d+": the start of one primal solve.
const Regex& primal_run_pattern();

}  // namespace kelvane::logs
