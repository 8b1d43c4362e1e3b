// Interpolation through values given at strictly increasing knots: natural cubic splines and
// shape-preserving piecewise cubic Hermite curves with PCHIP tangents.
//
// Every function only reads its arguments and returns a new vector; all arithmetic is in
// double precision, in the operation order of the formulas below.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace kelvane::numerics {

// The fit's checks of its knots: ValueError "Need at least two spline knots." for fewer than
// two, "Spline parameter must be strictly increasing." when a knot is not greater than the
// one before it.
void check_spline_knots(std::span<const double> param);

// The same checks for the PCHIP tangents, with "Need at least two knots for Hermite
// interpolation." and "Hermite parameter must be strictly increasing.".
void check_hermite_knots(std::span<const double> param);

// The natural cubic spline's second derivative at each knot (the moments; zero at both ends).
// With two knots returns (0.0, 0.0) without reading `values`. Solves the tridiagonal system
// of the interior moments in O(n). Throws ValueError "Need at least two spline knots." for
// fewer than two knots, "Spline parameter must be strictly increasing." when a knot is not
// greater than the one before it, and a ValueError naming the lengths when `values` has not
// one entry per knot.
std::vector<double> fit_natural_cubic_spline(std::span<const double> param,
                                             std::span<const double> values);

// The natural spline with the moments `second` at each query; the first and last cubic
// pieces continue beyond the knots. Assumes strictly increasing knots. Throws ValueError for
// fewer than two knots or for `values` or `second` without one entry per knot.
std::vector<double> evaluate_natural_cubic_spline(std::span<const double> param,
                                                  std::span<const double> values,
                                                  std::span<const double> second,
                                                  std::span<const double> query);

// PCHIP tangents: the derivative per unit of `param` at each knot, the weighted harmonic mean
// of the neighbouring secant slopes inside (zero at an extremum or beside a flat interval)
// and a limited three-point formula at both ends. Throws ValueError "Need at least two knots
// for Hermite interpolation.", "Hermite parameter must be strictly increasing." or a
// ValueError naming the lengths when `values` has not one entry per knot.
std::vector<double> compute_pchip_tangents(std::span<const double> param,
                                           std::span<const double> values);

// The piecewise cubic Hermite curve through (param, values) with the knot derivatives
// `tangents`, at each query; the first and last pieces continue beyond the knots. Assumes
// strictly increasing knots. Throws ValueError for fewer than two knots or for `values` or
// `tangents` without one entry per knot.
std::vector<double> evaluate_cubic_hermite(std::span<const double> param,
                                           std::span<const double> values,
                                           std::span<const double> tangents,
                                           std::span<const double> query);

// The cubic piece used for `q`: the number of knots not greater than `q`, minus one, clamped
// into [0, n - 2] (a query on an interior knot uses the piece that starts there; one on the
// last knot, or beyond either end, the nearest end piece). A NaN query counts as greater than
// every knot. Requires at least two knots.
size_t interval_index(std::span<const double> param, double q);

}  // namespace kelvane::numerics
