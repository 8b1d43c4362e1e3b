// The driver scaling of an optimisation: the scaler and adder of each name, read from
// OpenMDAO's driver scaling report, and the conversion of driver-scaled values to model units.
#pragma once

#include <nanobind/nanobind.h>

#include <vector>

#include "kelvane_base/gc_pause.hpp"

namespace kelvane::py {

namespace nb = nanobind;

// Makes the JSON scanner with which reports are read, once, when the module is imported:
// json.JSONDecoder() runs Python code, which a static made at a first call from several
// threads at once could not run (see make_plain_data_types). Raises the host's errors.
void make_json_scanner();

// The mapping {"scaler", "adder"} per name of one report, and the conversion it gives.
class ScalingTable {
 public:
  // Reads the report at `report_path` (a text object, used as the host's open() takes it):
  // the first JSON value after "var data =", whose "dv_table", "con_table" and "obj_table"
  // rows give each name its scaler and adder. A row's combined total_scaler/total_adder
  // (OpenMDAO 3.44 on) go before its scaler/adder; a [value, n] summary stands for its value,
  // or, for n > 1 when the row has n children, for the list of the children's values; null
  // and "" give 1.0 and 0.0. Raises ValueError "OpenMDAO scaling data was not found in
  // <path>." without the marker, and the host's errors of the file access, the JSON decoder
  // and the member lookups.
  explicit ScalingTable(nb::handle report_path);

  // The physical value of `name` from `value` in driver scaling: value / scaler - adder as
  // float64 arrays with broadcasting (1.0 and 0.0 for a name without entry), a float when it
  // holds one element, else nested lists of floats. A zero scaler gives infinities or NaN
  // without a warning. Numbers and numpy's arrays and scalars of numbers are read and
  // computed here, with no cast that lets go of the interpreter lock, as numpy casts them
  // (long doubles rounded, complex numbers as their real part) and with the warnings of
  // numpy's cast (ComplexWarning, floating-point exceptions as numpy.errstate sets them);
  // other values (lists, the host's complex numbers) and the errors go through numpy, with
  // `pause` lifted. Raises numpy's errors for values and factors that do not convert or
  // shapes that do not broadcast, and what a warning raises.
  nb::object physical_value(nb::handle name, nb::handle value, GcPause& pause);

 private:
  // The scaler and adder of `name` as float64 arrays. Raises the error of their conversion,
  // made when the report was read, once a name whose factors numpy refused is used.
  nb::object factors(nb::handle name);

  nb::object numpy_;
  // name -> (scaler, adder) as float64 arrays, or the index of their conversion's error in
  // failures_
  nb::dict converted_;
  std::vector<nb::python_error> failures_;
  nb::object unit_;  // (1.0, 0.0) as float64 arrays
};

}  // namespace kelvane::py
