/*
 * Converts Python values into strings, numbers and truth values for the bindings, and converts
 * bytes back into text. Each conversion copies the interpreter's own checks and messages, so a
 * bound function fails the way a plain Python one would. Every failure leaves a Python exception
 * set and throws nb::python_error, which nanobind hands back to the caller unchanged. The
 * functions keep no shared state, and each new reference is wrapped with nb::steal so that it is
 * released on every exit path, including a throw.
 */
#include "kelvane_base/convert.hpp"

#include <cstdint>

namespace kelvane::py {

nb::object text_or_none(const char* name, nb::handle value) {
  if (value.is_none() || PyUnicode_Check(value.ptr())) return nb::borrow(value);
  PyErr_Format(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)",
               name, "str", Py_TYPE(value.ptr())->tp_name);
  throw nb::python_error();
}

std::string fs_path(nb::handle value) {
  PyObject* encoded = nullptr;
  // PyUnicode_FSConverter applies os.fspath and encodes text as os.fsencode does.
  if (!PyUnicode_FSConverter(value.ptr(), &encoded)) throw nb::python_error();
  // Owning the bytes object releases it after the copy below, also when the copy throws.
  nb::object owner = nb::steal(encoded);
  return std::string(PyBytes_AS_STRING(encoded), static_cast<size_t>(PyBytes_GET_SIZE(encoded)));
}

nb::str fs_text(const std::string& path) {
  PyObject* text =
      PyUnicode_DecodeFSDefaultAndSize(path.data(), static_cast<Py_ssize_t>(path.size()));
  if (text == nullptr) throw nb::python_error();
  return nb::steal<nb::str>(text);
}

nb::str utf8_text(std::string_view text) { return nb::str(text.data(), text.size()); }

nb::str to_text(nb::handle value) { return nb::str(value); }

double host_float(nb::handle value) {
  PyObject* number = PyNumber_Float(value.ptr());
  if (number == nullptr) throw nb::python_error();
  // PyNumber_Float returns a float object on success, so the unchecked macro applies; the value is
  // read before the reference is dropped.
  const double result = PyFloat_AS_DOUBLE(number);
  Py_DECREF(number);
  return result;
}

nb::object host_int(nb::handle value) {
  nb::object number = nb::steal(PyNumber_Long(value.ptr()));
  if (!number.is_valid()) throw nb::python_error();
  return number;
}

bool truth(nb::handle value) {
  const int result = PyObject_IsTrue(value.ptr());
  if (result < 0) throw nb::python_error();
  return result != 0;
}

std::string utf8_of(nb::handle text) {
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
  if (data == nullptr) throw nb::python_error();
  return std::string(data, static_cast<size_t>(size));
}

int int32_argument(nb::handle value) {
  nb::object number;
  if (PyLong_Check(value.ptr())) {
    number = nb::borrow(value);
  } else {
    // Calling the __int__ slot directly, unlike int(), refuses text: "5" raises TypeError while
    // 2.9 becomes 2.
    PyNumberMethods* methods = Py_TYPE(value.ptr())->tp_as_number;
    if (methods == nullptr || methods->nb_int == nullptr) {
      PyErr_SetString(PyExc_TypeError, "an integer is required");
      throw nb::python_error();
    }
    number = nb::steal(methods->nb_int(value.ptr()));
    if (!number.is_valid()) throw nb::python_error();
    if (!PyLong_Check(number.ptr())) {
      PyErr_Format(PyExc_TypeError, "__int__ returned non-int (type %.200s)",
                   Py_TYPE(number.ptr())->tp_name);
      throw nb::python_error();
    }
  }
  int overflow = 0;
  const long long result = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
  if (result == -1 && PyErr_Occurred()) throw nb::python_error();
  // Values past long long set overflow; 2**31 = 2147483648 fits long long but fails the range
  // test.
  if (overflow != 0 || result < INT32_MIN || result > INT32_MAX) {
    PyErr_SetString(PyExc_OverflowError, "value too large to convert to int");
    throw nb::python_error();
  }
  return static_cast<int>(result);
}

}  // namespace kelvane::py
