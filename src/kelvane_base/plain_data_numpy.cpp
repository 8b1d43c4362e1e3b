#include "kelvane_base/plain_data_numpy.hpp"

#include <nanobind/stl/string.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>

#include "kelvane_base/plain_data_walk.hpp"

namespace kelvane::py {

nb::object numeric_dtype(nb::handle key, nb::handle numpy, nb::handle args, nb::handle state) {
  const auto refuse = [&](const std::string& reason) { refuse_history_value(key, reason); };
  nb::handle code = PyTuple_GET_ITEM(args.ptr(), 0);
  const std::string code_text = PyUnicode_CheckExact(code.ptr()) ? nb::cast<std::string>(code) : "";
  const bool simple =
      (code_text.size() == 2 || code_text.size() == 3) &&
      std::string_view("biufc").find(code_text[0]) != std::string_view::npos &&
      std::isdigit(static_cast<unsigned char>(code_text[1])) &&
      (code_text.size() == 2 || std::isdigit(static_cast<unsigned char>(code_text[2])));
  if (!simple || !PyBool_Check(PyTuple_GET_ITEM(args.ptr(), 1)) ||
      !PyBool_Check(PyTuple_GET_ITEM(args.ptr(), 2))) {
    refuse("an element type that is not numeric is not plain data");
  }
  std::string order = "=";
  if (state.is_valid()) {
    PyObject* s = state.ptr();
    const bool plain_state =
        PyTuple_CheckExact(s) && PyTuple_GET_SIZE(s) == 8 &&
        PyLong_CheckExact(PyTuple_GET_ITEM(s, 0)) && PyLong_AsLong(PyTuple_GET_ITEM(s, 0)) == 3 &&
        PyUnicode_CheckExact(PyTuple_GET_ITEM(s, 1)) && PyTuple_GET_ITEM(s, 2) == Py_None &&
        PyTuple_GET_ITEM(s, 3) == Py_None && PyTuple_GET_ITEM(s, 4) == Py_None;
    if (!plain_state) refuse("an element type with fields or metadata is not plain data");
    // numpy takes the flags as they stand: on a numeric type, any but 0 would have its
    // elements read as what they are not (flag 4 reads each one as a pointer).
    PyObject* flags = PyTuple_GET_ITEM(s, 7);
    if (!PyLong_CheckExact(flags) || PyLong_AsLong(flags) != 0) {
      PyErr_Clear();
      refuse("an element type with flags " + nb::cast<std::string>(nb::repr(flags)) +
             " is not plain data");
    }
    order = nb::cast<std::string>(nb::handle(PyTuple_GET_ITEM(s, 1)));
    if (order != "<" && order != ">" && order != "=" && order != "|") {
      refuse("an element type with byte order '" + order + "' is not plain data");
    }
  }
  nb::object made = nb::steal(
      PyObject_CallOneArg(numpy.attr("dtype").ptr(), nb::str((order + code_text).c_str()).ptr()));
  if (!made.is_valid()) {
    PyErr_Clear();
    refuse("element type '" + code_text + "' is not a numeric type");
  }
  const std::string kind = nb::cast<std::string>(made.attr("kind"));
  if (kind.size() != 1 || std::string_view("biufc").find(kind[0]) == std::string_view::npos ||
      !made.attr("fields").is_none() || !made.attr("subdtype").is_none()) {
    refuse("element type '" + code_text + "' is not a numeric type");
  }
  return made;
}

Py_ssize_t array_byte_size(nb::handle key, nb::handle shape, Py_ssize_t item_size) {
  const auto refuse = [&](const std::string& reason) { refuse_history_value(key, reason); };
  if (!PyTuple_CheckExact(shape.ptr())) refuse("an array shape that is not a tuple");
  Py_ssize_t size = item_size;
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(shape.ptr()); ++i) {
    PyObject* n = PyTuple_GET_ITEM(shape.ptr(), i);
    const Py_ssize_t extent = PyLong_CheckExact(n) ? PyLong_AsSsize_t(n) : -1;
    if (extent < 0) {
      PyErr_Clear();
      refuse("an array shape that holds no non-negative integer is not plain data");
    }
    if (__builtin_mul_overflow(size, extent, &size)) refuse("an array shape that is too large");
  }
  return size;
}

size_t leading_rows(nb::handle shape) {
  size_t rows = 1;
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(shape.ptr()); ++i) {
    const auto extent = static_cast<size_t>(PyLong_AsSsize_t(PyTuple_GET_ITEM(shape.ptr(), i)));
    if (extent == 0) break;
    if (__builtin_mul_overflow(rows, extent, &rows)) return SIZE_MAX;
  }
  return rows;
}

void check_reconstruct_type_code(nb::handle key, nb::handle numpy, nb::handle code,
                                 GcPause& pause) {
  PyObject* c = code.ptr();
  const bool numpys_own =
      (PyBytes_CheckExact(c) && PyBytes_GET_SIZE(c) == 1 && PyBytes_AS_STRING(c)[0] == 'b') ||
      (PyUnicode_CheckExact(c) && PyUnicode_CompareWithASCIIString(c, "b") == 0);
  if (numpys_own) return;
  const GcPause::Lift lift(pause);
  const bool text = PyUnicode_CheckExact(code.ptr()) || PyBytes_CheckExact(code.ptr());
  if (!text || PyObject_Length(code.ptr()) > 8 ||
      !nb::steal(PyObject_CallOneArg(numpy.attr("dtype").ptr(), code.ptr())).is_valid()) {
    PyErr_Clear();
    refuse_history_value(key, "type code " + nb::cast<std::string>(nb::repr(code)) +
                                  " of numpy multiarray._reconstruct is not a numpy type");
  }
}

}  // namespace kelvane::py
