// Rating checkMesh figures as pass, warning or fail against a pass and a warning limit.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

namespace kelvane::logs::mesh {

enum class Status { kPass, kWarning, kFail };

// "pass", "warning" or "fail".
const char* status_text(Status status);

// The rated metrics, in review order.
inline constexpr std::array<std::string_view, 3> kRatedMetrics = {
    "max_nonorthogonality", "max_aspect_ratio", "max_skewness"};

// The limits of one rated metric.
struct Limits {
  double pass_limit;
  double warning_limit;
};

// The default limits of the rated metrics, in review order.
inline constexpr std::array<Limits, 3> kDefaultLimits = {Limits{70.0, 80.0}, Limits{1000.0, 5000.0},
                                                         Limits{4.0, 6.0}};

// Rates one value: a missing value fails; then below the pass limit (strictly) passes, up to
// the warning limit (inclusive) warns, and anything else fails. The comparisons are given as
// callables so that values of any kind can be rated; they run in this order, and only as far
// as needed (a value that is not a number compares false with both limits and fails).
template <typename BelowPass, typename WithinWarning>
Status classify(bool missing, BelowPass below_pass, WithinWarning within_warning) {
  if (missing) return Status::kFail;
  if (below_pass()) return Status::kPass;
  if (within_warning()) return Status::kWarning;
  return Status::kFail;
}

// "pass < P, warning P-W, fail > W" with each limit printed as the host prints a float.
std::string rule_text(const Limits& limits);

// "fail" if any status fails, else "warning" if any warns, else "pass".
Status overall_status(std::span<const Status> statuses);

// The one-sentence review of the three rated statuses (in review order), ending with a
// pointer to the mesh log when `overall` is a failure.
std::string review_note(std::span<const Status, 3> statuses, Status overall);

}  // namespace kelvane::logs::mesh
