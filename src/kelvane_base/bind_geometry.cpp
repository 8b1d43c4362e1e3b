/*
 * Gives the host geometry helpers: wing reference values read from an OpenVSP model, and spanwise
 * planform calculations delegated to the geometry library. Arguments are converted with the host's
 * own indexing, len and float, so bad input raises the errors the host would. Plain doubles are
 * handed on, and the results are rebuilt as host floats, lists, tuples or dicts. The OpenVSP read
 * clears the model, then runs inside `with_openvsp_model`, discarding stale errors before reading
 * the file.
 */
#include "kelvane_base/bind_geometry.hpp"

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "common/float_text.hpp"
#include "common/paths.hpp"
#include "common/text_file.hpp"
#include "geometry/planform.hpp"
#include "kelvane_base/bind_openvsp.hpp"
#include "kelvane_base/convert.hpp"

namespace kelvane::py {
namespace {

// sequence[index] as the host indexes (a negative index counts from the end).
nb::object item(nb::handle sequence, Py_ssize_t index) {
  // PyObject_GetItem is used so that a negative index counts from the end and a custom
  // `__getitem__` is honoured.
  const nb::object key = nb::steal(PyLong_FromSsize_t(index));
  nb::object value = nb::steal(PyObject_GetItem(sequence.ptr(), key.ptr()));
  if (!value.is_valid()) throw nb::python_error();
  return value;
}

double float_item(nb::handle sequence, Py_ssize_t index) {
  return host_float(item(sequence, index));
}

// len(value); the host's TypeError for a value without a length.
Py_ssize_t length(nb::handle value) {
  // PyObject_Size returns -1 with the host's TypeError set for a value without a length.
  const Py_ssize_t size = PyObject_Size(value.ptr());
  if (size < 0) throw nb::python_error();
  return size;
}

// float() of every item of an iterable, in iteration order.
std::vector<double> float_items(nb::handle iterable) {
  std::vector<double> values;
  for (nb::handle value : iterable) values.push_back(host_float(value));
  return values;
}

nb::list float_list(const std::vector<double>& values) {
  nb::list list;
  for (double v : values) list.append(nb::float_(v));
  return list;
}

// os.path.abspath of a text path, as text. A text that the operating system cannot be given
// (a NUL byte, a lone surrogate) names no file, yet the host still makes it absolute.
nb::str absolute_text(nb::handle text) {
  // Only a ValueError from the conversion leads to os.path.abspath; every other error propagates.
  try {
    return fs_text(kelvane::absolute_path(fs_path(text)));
  } catch (nb::python_error& error) {
    if (!error.matches(PyExc_ValueError)) throw;
  }
  return nb::borrow<nb::str>(nb::module_::import_("os").attr("path").attr("abspath")(text));
}

// Numbers in messages appear as the host's repr would show them.
nb::str float_text(double value) { return utf8_text(kelvane::python_repr(value)); }

}  // namespace

// A path the operating system cannot be given counts as no file rather than an error; other
// conversion errors propagate.
bool names_regular_file(nb::handle path) {
  std::string os_path;
  try {
    os_path = fs_path(path);
  } catch (nb::python_error& error) {
    if (!error.matches(PyExc_ValueError)) throw;
    return false;
  }
  return kelvane::is_regular_file(os_path);
}

nb::dict read_vsp_reference_geometry(nb::handle vsp3_path, nb::handle wing_name,
                                     nb::handle area_fraction) {
  const nb::object vsp = import_openvsp("read_vsp_reference_geometry");
  const nb::str path = absolute_text(to_text(vsp3_path));
  const nb::str name = to_text(wing_name);
  const double fraction = host_float(area_fraction);
  // Checks run in this order: the openvsp import, then the file, then the fraction. A missing file
  // is reported before a bad fraction.
  if (!names_regular_file(path)) {
    raise_error(PyExc_FileNotFoundError, nb::str("OpenVSP file was not found: {}").format(path));
  }
  if (fraction <= 0.0) {
    raise_error(PyExc_ValueError, nb::str("area_fraction must be greater than zero."));
  }
  vsp.attr("ClearVSPModel")();
  const nb::object result = with_openvsp_model(vsp, [&]() -> nb::object {
    // Errors left from earlier work are discarded so that only the read's errors are raised.
    discard_openvsp_errors(vsp);
    vsp.attr("ReadVSPFile")(path);
    module_function("openvsp_raise_errors")(vsp, nb::str("OpenVSP failed to read {}").format(path));
    vsp.attr("Update")();
    const nb::list wing_ids(vsp.attr("FindGeomsWithName")(name));
    // Zero or several components with this name both raise RuntimeError.
    if (wing_ids.size() != 1) {
      raise_error(PyExc_RuntimeError,
                  nb::str("Expected exactly one OpenVSP component named `{}`, found {}.")
                      .format(name, wing_ids.size()));
    }
    const nb::object wing_id = wing_ids[0];
    nb::object ids[3];
    const char* parms[3] = {"TotalArea", "MAC", "TotalProjectedSpan"};
    for (int i = 0; i < 3; ++i) ids[i] = vsp.attr("FindParm")(wing_id, parms[i], "WingGeom");
    for (const nb::object& id : ids) {
      // An empty id from FindParm means the component lacks that parameter.
      if (is_empty_text(id)) {
        raise_error(PyExc_RuntimeError,
                    nb::str("OpenVSP component `{}` does not provide WingGeom TotalArea, MAC, "
                            "and TotalProjectedSpan parameters.")
                        .format(name));
      }
    }
    // The fraction scales only the area. Example: a TotalArea of 10 with fraction 0.5 gives an
    // area of 5, while MAC and span are unchanged.
    const double area = fraction * host_float(vsp.attr("GetParmVal")(ids[0]));
    const double length = host_float(vsp.attr("GetParmVal")(ids[1]));
    const double span = host_float(vsp.attr("GetParmVal")(ids[2]));
    if (area <= 0.0 || length <= 0.0 || span <= 0.0) {
      raise_error(PyExc_ValueError,
                  nb::str("Invalid reference geometry from `{}`: area={}, length={}, span={}.")
                      .format(name, float_text(area), float_text(length), float_text(span)));
    }
    nb::dict geometry;
    geometry["reference_area"] = area;
    geometry["reference_length"] = length;
    geometry["reference_span"] = span;
    return geometry;
  });
  return nb::borrow<nb::dict>(result);
}

nb::list sweep_to_x(nb::handle spanwise_z, nb::handle spanwise_sweep) {
  // The segment count comes from the sweep list, so `spanwise_z` must hold count + 1 stations.
  // Example: two sweeps read z[1], z[0], sweep[0], then z[2], z[1], sweep[1].
  const Py_ssize_t count = length(spanwise_sweep);
  std::vector<geometry::Segment> segments;
  for (Py_ssize_t i = 0; i < count; ++i) {
    geometry::Segment s;
    s.z_outer = float_item(spanwise_z, i + 1);  // station i + 1 is read first
    s.z_inner = float_item(spanwise_z, i);
    s.sweep_deg = float_item(spanwise_sweep, i);
    // The host's tangent refuses an infinite angle, before any later segment is read.
    if (std::isinf(s.sweep_deg)) raise_error(PyExc_ValueError, nb::str("math domain error"));
    segments.push_back(s);
  }
  return float_list(geometry::sweep_to_x(segments));
}

nb::list interpolate_spanwise(nb::handle spanwise_z, nb::handle spanwise_values,
                              nb::handle fractions) {
  geometry::SpanwiseEnds ends;
  // Only the first and last stations are read, using index -1 for the last.
  ends.z0 = float_item(spanwise_z, 0);
  ends.z1 = float_item(spanwise_z, -1);
  ends.v0 = float_item(spanwise_values, 0);
  ends.v1 = float_item(spanwise_values, -1);
  nb::list values;
  if (geometry::zero_span(ends)) {
    // Every fraction gives v0; the fractions are only counted, never converted.
    const nb::float_ v0(ends.v0);
    for (nb::handle unused : fractions) {
      (void)unused;
      values.append(v0);
    }
    return values;
  }
  for (nb::handle fraction : fractions) {
    values.append(nb::float_(geometry::interpolate_spanwise(ends, host_float(fraction))));
  }
  return values;
}

nb::tuple reference_geometry(nb::handle chords, nb::handle spans, nb::handle reference_area,
                             nb::handle reference_length) {
  const std::vector<double> chord_values = float_items(chords);
  // The chords are converted before the length is taken. An empty list raises the host's
  // ZeroDivisionError.
  const Py_ssize_t chord_count = length(chords);
  if (chord_count == 0) {
    PyErr_SetString(PyExc_ZeroDivisionError, "division by zero");
    throw nb::python_error();
  }
  const std::vector<double> span_values = float_items(spans);
  std::optional<double> area, ref_length;
  // None leaves the value unset, and geometry::reference_geometry decides what to use instead.
  if (!reference_area.is_none()) area = host_float(reference_area);
  if (!reference_length.is_none()) ref_length = host_float(reference_length);
  const geometry::ReferenceGeometry g = geometry::reference_geometry(
      chord_values, static_cast<size_t>(chord_count), span_values, area, ref_length);
  return nb::make_tuple(g.area, g.length);
}

}  // namespace kelvane::py
