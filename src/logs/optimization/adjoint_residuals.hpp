// The residuals of the last adjoint solve in a DAFoam log: the runs of consecutive lines
// that carry "KSP Residual norm ".
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace kelvane::logs::optimization {

// The residuals of the last run of consecutive KSP residual lines in `text` that gave at
// least one value, in order. Lines end where the host's str.splitlines() ends them. The
// residual of a line is its seventh white-space separated word read as the host's float()
// reads it; a line with fewer words or a seventh word that is no number adds nothing but
// stays part of its run. Empty when no line gave a value.
std::vector<double> last_adjoint_residuals(std::string_view text);

// log10(first / last) of `residuals`: empty when there are none, when the first or the
// last is not greater than 0, or when their quotient is 0 (its logarithm is undefined).
std::optional<double> adjoint_drop_orders(const std::vector<double>& residuals);

}  // namespace kelvane::logs::optimization
