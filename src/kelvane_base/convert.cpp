#include "kelvane_base/convert.hpp"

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
  const double result = PyFloat_AS_DOUBLE(number);
  Py_DECREF(number);
  return result;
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

}  // namespace kelvane::py
