// The checks of numpy's own pieces of a history value: element types, array shapes and the
// type code of an array's reconstruction, each made before numpy sees anything.
#pragma once

#include <nanobind/nanobind.h>

#include <cstddef>

#include "kelvane_base/gc_pause.hpp"

namespace kelvane::py {

namespace nb = nanobind;

// The element type that numpy.dtype(code, align, copy) with the state (3, byte order, None,
// None, None, -1, -1, flags) gives, for the three arguments `args` (a tuple) and `state`
// (invalid when none): a numeric type (kinds b i u f c), nothing with fields, sub-arrays or
// metadata, and flags 0, which numpy would take as they stand (flag 4 has each element read
// as a pointer). Raises pickle.UnpicklingError naming `key` (refuse_history_value) for any
// other.
nb::object numeric_dtype(nb::handle key, nb::handle numpy, nb::handle args, nb::handle state);

// The element count of `shape`, a flat tuple of non-negative integers, times `item_size`.
// Raises pickle.UnpicklingError naming `key` for any other shape, or a size beyond
// Py_ssize_t.
Py_ssize_t array_byte_size(nb::handle key, nb::handle shape, Py_ssize_t item_size);

// The number of (empty) lists an array of the checked `shape` without elements reads as: the
// product of the extents before its first zero extent, or SIZE_MAX when that overflows.
size_t leading_rows(nb::handle shape);

// Checks the type code of numpy's _reconstruct(ndarray, shape, code): a short text or bytes
// that numpy.dtype accepts, as numpy's reconstruction requires before the state replaces
// it. numpy's own pickles give "b", known without asking numpy; numpy.dtype is asked about
// any other with `pause` lifted, since it may warn (and the host's display of a warning is
// Python code). Raises pickle.UnpicklingError naming `key` for any other.
void check_reconstruct_type_code(nb::handle key, nb::handle numpy, nb::handle code, GcPause& pause);

}  // namespace kelvane::py
