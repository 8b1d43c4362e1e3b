// Reading host mappings and containers the way the host's own operations do.
#pragma once

#include <nanobind/nanobind.h>

namespace kelvane::py {

namespace nb = nanobind;

// mapping.get(key, fallback) as the host calls it; a plain dict is read directly. Raises the
// host's AttributeError for an object without get.
inline nb::object mapping_get(nb::handle mapping, nb::handle key, nb::handle fallback) {
  if (PyDict_CheckExact(mapping.ptr())) {
    PyObject* found = PyDict_GetItemWithError(mapping.ptr(), key.ptr());
    if (found != nullptr) return nb::borrow(found);
    if (PyErr_Occurred()) throw nb::python_error();
    return nb::borrow(fallback);
  }
  return mapping.attr("get")(key, fallback);
}

// `item in container`, with the host's errors.
inline bool host_contains(nb::handle container, nb::handle item) {
  const int found = PySequence_Contains(container.ptr(), item.ptr());
  if (found < 0) throw nb::python_error();
  return found == 1;
}

}  // namespace kelvane::py
