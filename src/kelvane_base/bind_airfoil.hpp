// Airfoil DAT files and NACA four-digit profiles as the host sees them.
#pragma once

#include <nanobind/nanobind.h>

#include <optional>
#include <string>
#include <string_view>

namespace kelvane::py {

namespace nb = nanobind;

// pathlib.Path(value), with the host's TypeError for a value that is no path.
nb::object path_object(nb::handle value);

// _is_valid_airfoil_dat_content(content): content that is false (None, empty bytes) is not
// valid; other content must be bytes-like.
nb::bool_ is_valid_airfoil_dat_content(nb::handle content);

// _parse_airfoil_dat_content(content): (header, N x 2 float64 array).
nb::tuple parse_airfoil_dat_content(nb::handle content);

// _try_float(s): whether `s` is a number token (text) or converts with float() (any other
// value; TypeError for a value without numeric conversion).
nb::bool_ try_float(nb::handle s);

// What ensure_airfoil_dat_format makes of a file's content.
struct StandardDat {
  nb::tuple result;                 // (rewritten, note)
  std::optional<std::string> text;  // the standard form; nothing when the file stays as it is
};

// Checks and parses `content`, the bytes of the DAT file `path` (a pathlib.Path: it names
// the file in messages, and its stem replaces a numeric name line), and builds the standard
// form in the platform's default text encoding unless the content already has
// `target_points` points under a name line that is not numeric. Raises what
// ensure_airfoil_dat_format raises, except for file access; writes nothing.
StandardDat standard_airfoil_dat(std::string_view content, nb::handle path,
                                 nb::handle target_points);

// ensure_airfoil_dat_format(dat_path, target_points=200): (rewritten, note).
nb::tuple ensure_airfoil_dat_format(nb::handle dat_path, nb::handle target_points);

// _write_naca4_airfoil_dat(airfoil_name, save_path, target_points=200): the canonical name.
nb::str write_naca4_airfoil_dat(nb::handle airfoil_name, nb::handle save_path,
                                nb::handle target_points);

// download_airfoil_from_uiuc(airfoil_name, save_path, timeout=20, retries=5, retry_delay=5,
// target_points=200): (success, note). A NACA four-digit name is computed; any other is
// fetched over HTTPS, then HTTP, from the database host, up to `retries` attempts with a
// pause of `retry_delay` seconds between them. Failed requests become the note; the host's
// errors for arguments of the wrong kind, a malformed host setting (RuntimeError), the NACA
// route's errors and interruptions (KeyboardInterrupt) propagate.
nb::tuple download_airfoil_from_uiuc(nb::handle airfoil_name, nb::handle save_path,
                                     nb::handle timeout, nb::handle retries, nb::handle retry_delay,
                                     nb::handle target_points);

// prepare_airfoil_profile(airfoil_profile, profiles_dir="profiles", target_points=200,
// timeout=20, retries=5, retry_delay=5): the profile name, whose file
// <profiles_dir>/<name>.dat is now in place (a cached file is brought to target_points).
// ValueError for a name holding '/' or NUL, RuntimeError when the download fails.
nb::str prepare_airfoil_profile(nb::handle airfoil_profile, nb::handle profiles_dir,
                                nb::handle target_points, nb::handle timeout, nb::handle retries,
                                nb::handle retry_delay);

}  // namespace kelvane::py
