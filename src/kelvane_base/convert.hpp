// Argument checks and conversions done the way the host does them, shared by the bindings.
#pragma once

#include <nanobind/nanobind.h>

#include <string>

namespace kelvane::py {

namespace nb = nanobind;

// Checks a parameter declared as text: text and None pass and are returned unchanged; any
// other kind raises TypeError "Argument '<name>' has incorrect type (expected str, got
// <type name>)".
nb::object text_or_none(const char* name, nb::handle value);

// A file-system path as the host's open() takes it (text, bytes or a path object), as the
// bytes the operating system sees. Raises the host's TypeError for anything else (None
// included: "expected str, bytes or os.PathLike object, not NoneType").
std::string fs_path(nb::handle value);

// Text for the host from bytes the operating system gave (undecodable bytes escaped as the
// host's os.fsdecode does).
nb::str fs_text(const std::string& path);

// A new Python text from UTF-8 that the core produced (and therefore knows to be valid).
nb::str utf8_text(std::string_view text);

// The host's truth test of `value`; its error passes through.
bool truth(nb::handle value);

// The UTF-8 bytes of a text object; the host's UnicodeEncodeError for text that UTF-8
// cannot encode.
std::string utf8_of(nb::handle text);

// The host's text conversion, str(value).
nb::str to_text(nb::handle value);

// The host's float(value) (PyNumber_Float): numbers, booleans and numeric text; its
// TypeError or ValueError passes through.
double host_float(nb::handle value);

// The host's int(value) (PyNumber_Long); its TypeError or ValueError passes through.
nb::object host_int(nb::handle value);

// Checks and converts a parameter declared as a 32-bit signed integer: an integer is taken
// as it is, any other number through its own integer conversion (a float truncated toward
// zero). A value without an integer conversion (text, None) raises TypeError "an integer
// is required"; a value outside the 32-bit range raises OverflowError "value too large to
// convert to int".
int int32_argument(nb::handle value);

}  // namespace kelvane::py
