// Contour numerics as the host sees them: splines, PCHIP tangents, Hermite evaluation and the
// standardisation of airfoil contours, on numpy arrays.
#pragma once

#include <nanobind/nanobind.h>

#include <span>
#include <vector>

#include "numerics/contour.hpp"

namespace kelvane::py {

namespace nb = nanobind;

// numpy.asarray(value, dtype=float64) in C order, kept alive while its numbers are read.
class FloatArray {
 public:
  explicit FloatArray(nb::handle value);
  ~FloatArray();
  FloatArray(const FloatArray&) = delete;
  FloatArray& operator=(const FloatArray&) = delete;

  std::span<const double> values() const;
  int ndim() const;
  size_t dim(int i) const;
  // The array's shape as the host writes it, e.g. "(3, 2)".
  std::string shape_text() const;

 private:
  nb::object array_;
  Py_buffer view_;
};

// The host's comparison `value < 4` of a point count: ValueError "target_points must be at
// least 4." when true, the comparison's own error for a value that does not compare with
// numbers.
void check_target_points_argument(nb::handle value);

// A point count as the standardisation uses it: checked as above, then operator.index(value)
// as a C integer (TypeError for a value that is not an integer, OverflowError beyond the
// range).
long long target_points_argument(nb::handle value);

// A new float64 numpy array of shape (rows, 2) holding the contour, owned by the caller.
nb::object contour_array(const numerics::Contour& contour);

// The N x 2 rows of `points` converted to float64; ValueError naming the shape otherwise.
numerics::Contour contour_argument(const FloatArray& points);

// The module functions.
nb::object fit_natural_cubic_spline(nb::handle param, nb::handle values);
nb::object evaluate_natural_cubic_spline(nb::handle param, nb::handle values, nb::handle second,
                                         nb::handle query);
nb::object compute_pchip_tangents(nb::handle param, nb::handle values);
nb::object evaluate_cubic_hermite(nb::handle param, nb::handle values, nb::handle tangents,
                                  nb::handle query);
nb::object standardize_airfoil_points(nb::handle points, nb::handle target_points);

}  // namespace kelvane::py
