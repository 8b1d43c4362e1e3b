// Airfoil DAT files and NACA four-digit profiles as the host sees them.
#pragma once

#include <nanobind/nanobind.h>

namespace kelvane::py {

namespace nb = nanobind;

// _is_valid_airfoil_dat_content(content): content that is false (None, empty bytes) is not
// valid; other content must be bytes-like.
nb::bool_ is_valid_airfoil_dat_content(nb::handle content);

// _parse_airfoil_dat_content(content): (header, N x 2 float64 array).
nb::tuple parse_airfoil_dat_content(nb::handle content);

// _try_float(s): whether `s` is a number token (text) or converts with float() (any other
// value; TypeError for a value without numeric conversion).
nb::bool_ try_float(nb::handle s);

// ensure_airfoil_dat_format(dat_path, target_points=200): (rewritten, note).
nb::tuple ensure_airfoil_dat_format(nb::handle dat_path, nb::handle target_points);

// _write_naca4_airfoil_dat(airfoil_name, save_path, target_points=200): the canonical name.
nb::str write_naca4_airfoil_dat(nb::handle airfoil_name, nb::handle save_path,
                                nb::handle target_points);

}  // namespace kelvane::py
