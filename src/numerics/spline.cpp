/*
 * Implements the fits and evaluators on a few shared helpers. check_knots tests knot count and
 * strict order for both fitting paths, each with its own messages, and check_evaluation tests
 * array lengths for both evaluators. interval_index picks the cubic piece for each query. A caller
 * first computes the moments or the PCHIP tangents, then passes them with the same knots and
 * values to the matching evaluator, which does not check the knot order itself.
 */
#include "numerics/spline.hpp"

#include <cmath>
#include <string>

#include "common/errors.hpp"

namespace kelvane::numerics {
namespace {

// The sign as -1.0, 0.0 or 1.0; NaN for NaN, so that it differs from every sign.
double sign(double v) {
  // Returning NaN makes every sign(a) != sign(b) test true when either value is NaN, so a NaN
  // secant or end tangent takes the zero branch in the PCHIP code.
  if (std::isnan(v)) return v;
  return v > 0.0 ? 1.0 : (v < 0.0 ? -1.0 : 0.0);
}

// Ordering in which NaN sorts after every number, as sorted arrays keep it.
bool less(double a, double b) { return a < b || (std::isnan(b) && !std::isnan(a)); }

void check_knots(std::span<const double> param, const char* too_few, const char* not_increasing) {
  if (param.size() < 2) throw ValueError(too_few);
  for (size_t i = 0; i + 1 < param.size(); ++i) {
    if (param[i + 1] - param[i] <= 0.0) throw ValueError(not_increasing);
  }
}

void check_per_knot(std::span<const double> param, std::span<const double> data,
                    const char* name) {
  if (data.size() != param.size()) {
    throw ValueError(std::string(name) + " must have one entry per knot: got " +
                     std::to_string(data.size()) + " for " + std::to_string(param.size()) +
                     " knots.");
  }
}

// Checks what an evaluator needs to stay inside its arrays.
void check_evaluation(std::span<const double> param, std::span<const double> values,
                      std::span<const double> knot_data, const char* knot_data_name,
                      const char* too_few) {
  // The knot count is checked first, so a single knot reports the count rather than a length, and
  // `values` is checked before the knot data.
  if (param.size() < 2) throw ValueError(too_few);
  check_per_knot(param, values, "values");
  check_per_knot(param, knot_data, knot_data_name);
}

// The limited three-point derivative at an end: `h0`, `d0` belong to the end interval and
// `h1`, `d1` to its neighbour.
double pchip_end_tangent(double h0, double h1, double d0, double d1) {
  // Example: h0 = h1 = 1, d0 = 1, d1 = -5 gives t = (3 + 5) / 2 = 4; d0 and d1 differ in sign and
  // 4 > 3, so t becomes 3. With d1 = 5 instead, t = -1 has the wrong sign and becomes 0.
  double t = ((2.0 * h0 + h1) * d0 - h0 * d1) / (h0 + h1);
  if (sign(t) != sign(d0)) {
    t = 0.0;
  } else if (sign(d0) != sign(d1) && std::fabs(t) > std::fabs(3.0 * d0)) {
    t = 3.0 * d0;
  }
  return t;
}

}  // namespace

void check_spline_knots(std::span<const double> param) {
  check_knots(param, "Need at least two spline knots.",
              "Spline parameter must be strictly increasing.");
}

void check_hermite_knots(std::span<const double> param) {
  check_knots(param, "Need at least two knots for Hermite interpolation.",
              "Hermite parameter must be strictly increasing.");
}

size_t interval_index(std::span<const double> param, double q) {
  // Binary search for the first knot greater than q (ties go after equal knots).
  size_t low = 0, high = param.size();
  while (low < high) {
    const size_t mid = low + (high - low) / 2;
    // Moving right past equal knots leaves low equal to the number of knots not greater than q;
    // less() sends a NaN query past every knot.
    if (less(q, param[mid])) {
      high = mid;
    } else {
      low = mid + 1;
    }
  }
  // For knots 0..3: q = 1 gives low = 2 and piece 1, q = 3 gives low = 4, clamped to piece 2, and
  // q = -5 gives low = 0 and piece 0.
  const size_t last_piece = param.size() - 2;
  if (low == 0) return 0;
  return low - 1 > last_piece ? last_piece : low - 1;
}

std::vector<double> fit_natural_cubic_spline(std::span<const double> param,
                                             std::span<const double> values) {
  check_spline_knots(param);
  const size_t n = param.size();
  std::vector<double> moments(n, 0.0);
  // Returns before the length check, so with two knots `values` may have any length.
  if (n == 2) return moments;
  check_per_knot(param, values, "values");

  // Rows 0 and n-1 fix the end moments at zero, so only the interior rows 1..n-2 remain:
  // h[i-1] M[i-1] + 2 (h[i-1] + h[i]) M[i] + h[i] M[i+1] = rhs[i]. Thomas algorithm: the
  // rows are strictly diagonally dominant, so elimination without pivoting is stable.
  std::vector<double> diagonal(n), rhs(n);
  for (size_t i = 1; i + 1 < n; ++i) {
    const double h_left = param[i] - param[i - 1];
    const double h_right = param[i + 1] - param[i];
    diagonal[i] = 2.0 * (h_left + h_right);
    rhs[i] = 6.0 * ((values[i + 1] - values[i]) / h_right - (values[i] - values[i - 1]) / h_left);
  }
  for (size_t i = 2; i + 1 < n; ++i) {
    // Row i's sub-diagonal and row i-1's super-diagonal are both param[i] - param[i-1], so
    // elimination changes only the diagonal and the right side. For knots 0..3 with values 0, 1,
    // 0, 1, diagonals 4, 4 and right sides -12, 12 become 4, 3.75 and -12, 15.
    const double factor = (param[i] - param[i - 1]) / diagonal[i - 1];
    diagonal[i] = diagonal[i] - factor * (param[i] - param[i - 1]);
    rhs[i] = rhs[i] - factor * rhs[i - 1];
  }
  // Continuing the example: moment 2 = 15 / 3.75 = 4, then moment 1 = (-12 - 1 * 4) / 4 = -4. The
  // loop runs from n - 3 down to 1, so it does not run for n = 3.
  moments[n - 2] = rhs[n - 2] / diagonal[n - 2];
  for (size_t i = n - 2; i-- > 1;) {
    moments[i] = (rhs[i] - (param[i + 1] - param[i]) * moments[i + 1]) / diagonal[i];
  }
  return moments;
}

std::vector<double> evaluate_natural_cubic_spline(std::span<const double> param,
                                                  std::span<const double> values,
                                                  std::span<const double> second,
                                                  std::span<const double> query) {
  check_evaluation(param, values, second, "second", "Need at least two spline knots.");
  std::vector<double> result(query.size());
  for (size_t out = 0; out < query.size(); ++out) {
    const double q = query[out];
    const size_t k = interval_index(param, q);
    const double left = param[k];
    const double right = param[k + 1];
    const double span = right - left;
    // a + b = 1; at q = left the cubic terms vanish and give values[k] exactly, and outside the
    // knots a or b leaves [0, 1], which extends the end piece.
    const double a = (right - q) / span;
    const double b = (q - left) / span;
    result[out] = a * values[k] + b * values[k + 1] +
                  ((std::pow(a, 3.0) - a) * second[k] + (std::pow(b, 3.0) - b) * second[k + 1]) *
                      std::pow(span, 2.0) / 6.0;
  }
  return result;
}

std::vector<double> compute_pchip_tangents(std::span<const double> param,
                                           std::span<const double> values) {
  check_hermite_knots(param);
  check_per_knot(param, values, "values");
  const size_t n = param.size();
  if (n == 2) {
    const double slope = (values[1] - values[0]) / (param[1] - param[0]);
    return {slope, slope};
  }
  std::vector<double> h(n - 1), delta(n - 1);
  for (size_t i = 0; i + 1 < n; ++i) {
    h[i] = param[i + 1] - param[i];
    delta[i] = (values[i + 1] - values[i]) / h[i];
  }
  std::vector<double> tangents(n, 0.0);
  for (size_t i = 1; i + 1 < n; ++i) {
    if (delta[i - 1] == 0.0 || delta[i] == 0.0 || sign(delta[i - 1]) != sign(delta[i])) {
      tangents[i] = 0.0;
    } else {
      // The weights pair the longer combination with the left secant. Example: equal spacing with
      // secants 1 and 5 gives w1 = w2 = 3 and a tangent of 6 / (3 + 0.6) = 5/3.
      const double w1 = 2.0 * h[i] + h[i - 1];
      const double w2 = h[i] + 2.0 * h[i - 1];
      tangents[i] = (w1 + w2) / (w1 / delta[i - 1] + w2 / delta[i]);
    }
  }
  tangents[0] = pchip_end_tangent(h[0], h[1], delta[0], delta[1]);
  // The last end passes its own interval first and the neighbouring interval second, as the first
  // end does; n >= 3 here, so index n - 3 exists.
  tangents[n - 1] = pchip_end_tangent(h[n - 2], h[n - 3], delta[n - 2], delta[n - 3]);
  return tangents;
}

std::vector<double> evaluate_cubic_hermite(std::span<const double> param,
                                           std::span<const double> values,
                                           std::span<const double> tangents,
                                           std::span<const double> query) {
  check_evaluation(param, values, tangents, "tangents",
                   "Need at least two knots for Hermite interpolation.");
  std::vector<double> result(query.size());
  for (size_t out = 0; out < query.size(); ++out) {
    const double q = query[out];
    const size_t k = interval_index(param, q);
    const double left = param[k];
    const double span = param[k + 1] - left;
    // tau runs from 0 to 1 across the piece; multiplying each tangent by span turns a derivative
    // per unit of param into one per unit of tau.
    const double tau = (q - left) / span;
    const double tau2 = std::pow(tau, 2.0);
    const double tau3 = std::pow(tau, 3.0);
    const double h00 = 2.0 * tau3 - 3.0 * tau2 + 1.0;
    const double h10 = tau3 - 2.0 * tau2 + tau;
    const double h01 = -2.0 * tau3 + 3.0 * tau2;
    const double h11 = tau3 - tau2;
    // At tau = 0 only h00 is nonzero and at tau = 1 only h01, so queries on knots return the knot
    // values exactly.
    result[out] = h00 * values[k] + h10 * span * tangents[k] + h01 * values[k + 1] +
                  h11 * span * tangents[k + 1];
  }
  return result;
}

}  // namespace kelvane::numerics
