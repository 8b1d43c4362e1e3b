/*
 * Exposes the spline, PCHIP and airfoil-standardisation routines to the host on numpy arrays.
 * Arguments become FloatArray objects, which are numpy.asarray results in float64 C order whose
 * buffers stay held while spans over them are read. Shape and type checks raise ValueError or
 * TypeError naming the argument before the GIL is released for the computation. Results come back
 * as new numpy arrays that own the vectors the routines returned. The order in which arguments are
 * converted and checked decides which error a caller sees first when several arguments are bad.
 */
#include "kelvane_base/bind_numerics.hpp"

#include <nanobind/ndarray.h>

#include <memory>
#include <string>

#include "common/errors.hpp"
#include "kelvane_base/gil.hpp"
#include "numerics/spline.hpp"

namespace kelvane::py {
namespace {

using numerics::Contour;

// asarray returns the argument itself when it already is a C-ordered float64 array, and converts
// it otherwise.
nb::object numpy_float_array(nb::handle value) {
  nb::module_ numpy = nb::module_::import_("numpy");
  return numpy.attr("asarray")(value, nb::arg("dtype") = numpy.attr("float64"),
                               nb::arg("order") = "C");
}

// A new float64 numpy array of `shape` over `data`, which the array then owns.
nb::object owned_array(std::vector<double>&& data, std::initializer_list<size_t> shape) {
  auto owned = std::make_unique<std::vector<double>>(std::move(data));
  // The pointer is taken after the move into the heap vector, which is never resized afterwards,
  // so the pointer stays valid for the array's life.
  double* values = owned->data();
  nb::capsule owner(owned.get(),
                    [](void* p) noexcept { delete static_cast<std::vector<double>*>(p); });
  // Ownership leaves the unique_ptr only after the capsule exists, so a failure while building the
  // capsule still frees the vector; after that, the capsule's deleter frees it.
  owned.release();
  return nb::ndarray<nb::numpy, double>(values, shape, owner).cast();
}

nb::object vector_array(std::vector<double>&& data) {
  const size_t size = data.size();
  return owned_array(std::move(data), {size});
}

// A one-dimensional array argument; ValueError naming `name` otherwise.
void require_one_dimensional(const FloatArray& array, const char* name) {
  if (array.ndim() != 1) {
    throw ValueError(std::string(name) + " must be a one-dimensional sequence of numbers, got " +
                     "an array of shape " + array.shape_text() + ".");
  }
}

// An argument that the computation reads as it is, through its length, indexing and array
// arithmetic: it must hold real numbers, which are then read as double-precision values.
// Text, bytes, None and other values that arithmetic refuses fail with a TypeError naming
// the argument (a numeric conversion would have turned "1" into 1.0 and None into nan).
FloatArray numeric_argument(nb::handle value, const char* name) {
  // dtype.kind classifies the unconverted array. Kinds b, i, u and f pass as they are, so bools
  // become 0.0 and 1.0. Object arrays pass only when every element is a numbers.Real, and every
  // other kind, such as text or complex, is refused.
  nb::object raw = nb::module_::import_("numpy").attr("asarray")(value);
  nb::object dtype = raw.attr("dtype");
  const std::string kind = nb::str(dtype.attr("kind")).c_str();
  if (kind == "O") {
    nb::object real = nb::module_::import_("numbers").attr("Real");
    for (nb::handle item : raw.attr("flat")) {
      if (!nb::isinstance(item, real)) {
        throw TypeError(std::string(name) + " must hold real numbers, got an element of type '" +
                        nb::str(nb::type_name(item.type())).c_str() + "'.");
      }
    }
  } else if (kind != "b" && kind != "i" && kind != "u" && kind != "f") {
    throw TypeError(std::string(name) + " must hold real numbers, got an array of dtype " +
                    nb::str(dtype).c_str() + ".");
  }
  return FloatArray(raw);
}

using Evaluator = std::vector<double> (*)(std::span<const double>, std::span<const double>,
                                          std::span<const double>, std::span<const double>);

// An evaluator's knot argument: read as it is (`read_as_is`) or converted to float64.
FloatArray knot_argument(nb::handle value, const char* name, bool read_as_is) {
  // The Hermite path converts directly with FloatArray, so its knot arguments accept whatever
  // numpy's float64 conversion accepts.
  if (read_as_is) return numeric_argument(value, name);
  return FloatArray(value);
}

// Runs one of the two evaluators on the knots, knot values, per-knot data (moments or
// tangents) and the converted queries; `read_as_is` tells whether the first three are read
// as they are (the natural spline, which converts the queries first) or converted in
// argument order (the Hermite curve).
nb::object evaluate(Evaluator evaluator, bool read_as_is, nb::handle param, nb::handle values,
                    nb::handle knot_data, const char* knot_data_name, nb::handle query) {
  // For the natural spline, the query is converted before the knots, so a bad query is reported
  // first; queries then wraps that converted array, which asarray returns unchanged.
  const nb::object query_first = read_as_is ? numpy_float_array(query) : nb::object();
  const FloatArray knots = knot_argument(param, "param", read_as_is);
  const FloatArray knot_values = knot_argument(values, "values", read_as_is);
  const FloatArray per_knot = knot_argument(knot_data, knot_data_name, read_as_is);
  const FloatArray queries(read_as_is ? nb::handle(query_first) : query);
  // Dimension checks run only after all four conversions, so a conversion or type error in any
  // argument outranks a shape error.
  require_one_dimensional(knots, "param");
  require_one_dimensional(knot_values, "values");
  require_one_dimensional(per_knot, knot_data_name);
  require_one_dimensional(queries, "query");
  std::vector<double> result;
  {
    // The spans point into buffers that the FloatArray locals keep held, so they stay valid while
    // the GIL is released.
    GilRelease release;
    result = evaluator(knots.values(), knot_values.values(), per_knot.values(), queries.values());
  }
  return vector_array(std::move(result));
}

}  // namespace

FloatArray::FloatArray(nb::handle value) : array_(numpy_float_array(value)) {
  // Requesting a C-contiguous buffer with a format gives one flat run of doubles. If the request
  // fails, the constructor throws, and the destructor never runs to release a buffer that was not
  // obtained.
  if (PyObject_GetBuffer(array_.ptr(), &view_, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT) != 0) {
    throw nb::python_error();
  }
}

FloatArray::~FloatArray() { PyBuffer_Release(&view_); }

std::span<const double> FloatArray::values() const {
  // len counts bytes, so a (3, 2) array of 48 bytes gives a span of 6 values in row-major order.
  return {static_cast<const double*>(view_.buf), static_cast<size_t>(view_.len) / sizeof(double)};
}

int FloatArray::ndim() const { return view_.ndim; }

// i must be below ndim(); the size is read from the buffer view's shape.
size_t FloatArray::dim(int i) const { return static_cast<size_t>(view_.shape[i]); }

std::string FloatArray::shape_text() const {
  return nb::str(nb::object(array_.attr("shape"))).c_str();
}

void check_target_points_argument(nb::handle value) {
  nb::object four = nb::int_(4);
  // This is a host comparison, so 3.5 is refused here as too few, while 4.5 passes here and fails
  // later in target_points_argument.
  const int below = PyObject_RichCompareBool(value.ptr(), four.ptr(), Py_LT);
  if (below < 0) throw nb::python_error();
  if (below == 1) numerics::throw_too_few_target_points();
}

long long target_points_argument(nb::handle value) {
  check_target_points_argument(value);
  // operator.index refuses floats with TypeError, so 4.0 passes the comparison above and still
  // fails here.
  nb::object index = nb::steal(PyNumber_Index(value.ptr()));
  if (!index.is_valid()) throw nb::python_error();
  const long long result = PyLong_AsLongLong(index.ptr());
  // -1 is a valid result, so only a pending error marks failure, such as OverflowError beyond the
  // long long range.
  if (result == -1 && PyErr_Occurred()) throw nb::python_error();
  return result;
}

nb::object contour_array(const Contour& contour) {
  std::vector<double> data;
  // Points are laid out row-major, x then y, matching the (N, 2) shape given to owned_array.
  data.reserve(2 * contour.size());
  for (const numerics::Point& p : contour) {
    data.push_back(p.x);
    data.push_back(p.y);
  }
  return owned_array(std::move(data), {contour.size(), 2});
}

Contour contour_argument(const FloatArray& points) {
  // ndim is tested first because dim(1) reads shape[1], which a one-dimensional array lacks; a (0,
  // 2) array passes and gives an empty contour.
  if (points.ndim() != 2 || points.dim(1) != 2) {
    throw ValueError("points must be an N x 2 array of (x, y) rows, got an array of shape " +
                     points.shape_text() + ".");
  }
  const std::span<const double> v = points.values();
  Contour contour(points.dim(0));
  // Row i sits at flat positions 2i and 2i+1, so row 1 is read from v[2] and v[3].
  for (size_t i = 0; i < contour.size(); ++i) contour[i] = {v[2 * i], v[2 * i + 1]};
  return contour;
}

nb::object fit_natural_cubic_spline(nb::handle param, nb::handle values) {
  const FloatArray knots = numeric_argument(param, "param");
  require_one_dimensional(knots, "param");
  // Knots are checked before values is converted at all, so with exactly two knots the values
  // argument is never read or validated.
  numerics::check_spline_knots(knots.values());
  std::vector<double> moments;
  if (knots.values().size() == 2) {
    // Two knots need no values: both moments are zero.
    moments.assign(2, 0.0);
  } else {
    const FloatArray knot_values = numeric_argument(values, "values");
    require_one_dimensional(knot_values, "values");
    GilRelease release;
    moments = numerics::fit_natural_cubic_spline(knots.values(), knot_values.values());
  }
  return vector_array(std::move(moments));
}

nb::object evaluate_natural_cubic_spline(nb::handle param, nb::handle values, nb::handle second,
                                         nb::handle query) {
  return evaluate(&numerics::evaluate_natural_cubic_spline, true, param, values, second, "second",
                  query);
}

nb::object compute_pchip_tangents(nb::handle param, nb::handle values) {
  // Both arguments are converted before any check, and the knots are checked in full before the
  // shape of values, so a bad knot sequence is reported ahead of a two-dimensional values array.
  const FloatArray knots(param), knot_values(values);
  require_one_dimensional(knots, "param");
  numerics::check_hermite_knots(knots.values());
  require_one_dimensional(knot_values, "values");
  std::vector<double> tangents;
  {
    GilRelease release;
    tangents = numerics::compute_pchip_tangents(knots.values(), knot_values.values());
  }
  return vector_array(std::move(tangents));
}

nb::object evaluate_cubic_hermite(nb::handle param, nb::handle values, nb::handle tangents,
                                  nb::handle query) {
  return evaluate(&numerics::evaluate_cubic_hermite, false, param, values, tangents, "tangents",
                  query);
}

nb::object standardize_airfoil_points(nb::handle points, nb::handle target_points) {
  // points is converted first, then target_points is checked, then the shape of points, so an
  // unconvertible points argument outranks a bad count.
  const FloatArray rows(points);
  const long long target = target_points_argument(target_points);
  const Contour contour = contour_argument(rows);
  Contour result;
  {
    GilRelease release;
    result = numerics::standardize_airfoil_points(contour, target);
  }
  return contour_array(result);
}

}  // namespace kelvane::py
