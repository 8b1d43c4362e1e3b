#include "kelvane_base/errors.hpp"

#include <nanobind/nanobind.h>

#include <cstring>
#include <new>

#include "common/errors.hpp"
#include "common/interrupt.hpp"
#include "kelvane_base/gil.hpp"

namespace nb = nanobind;

namespace kelvane::py {
namespace {

// A message as text. Messages can carry bytes of file names that are not UTF-8 (a
// script name made from a skill name the host holds with surrogate escapes); these come
// back as the same escapes, as os.fsdecode gives them, so that the error keeps its type.
PyObject* message_text(const char* message) {
  return PyUnicode_DecodeUTF8(message, static_cast<Py_ssize_t>(std::strlen(message)),
                              "surrogateescape");
}

void set_error(PyObject* type, const char* message) {
  PyObject* text = message_text(message);
  if (text == nullptr) return;
  PyErr_SetObject(type, text);
  Py_DECREF(text);
}

// OSError(errno, strerror, filename): the constructor picks the subclass from errno.
void set_os_error(const kelvane::OsError& e) {
  const std::string text = kelvane::errno_text(e.error_number());
  PyObject* filename =
      PyUnicode_DecodeFSDefaultAndSize(e.path().data(), static_cast<Py_ssize_t>(e.path().size()));
  if (filename == nullptr) return;
  PyObject* args = Py_BuildValue("(isN)", e.error_number(), text.c_str(), filename);
  if (args == nullptr) return;
  PyObject* error = PyObject_Call(PyExc_OSError, args, nullptr);
  Py_DECREF(args);
  if (error == nullptr) return;
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error)), error);
  Py_DECREF(error);
}

// The host's shutil.SpecialFileError, an OSError carrying only the message.
void set_special_file_error(const char* message) {
  PyObject* shutil = PyImport_ImportModule("shutil");
  if (shutil == nullptr) return;
  PyObject* type = PyObject_GetAttrString(shutil, "SpecialFileError");
  Py_DECREF(shutil);
  if (type == nullptr) return;
  set_error(type, message);
  Py_DECREF(type);
}

void translate(const std::exception_ptr& p, void*) {
  try {
    std::rethrow_exception(p);
  } catch (const kelvane::OsError& e) {
    set_os_error(e);
  } catch (const kelvane::ValueError& e) {
    set_error(PyExc_ValueError, e.what());
  } catch (const kelvane::TypeError& e) {
    set_error(PyExc_TypeError, e.what());
  } catch (const kelvane::OverflowError& e) {
    set_error(PyExc_OverflowError, e.what());
  } catch (const kelvane::KeyError& e) {
    PyObject* key = message_text(e.what());
    if (key == nullptr) return;
    PyErr_SetObject(PyExc_KeyError, key);
    Py_DECREF(key);
  } catch (const kelvane::FileNotFoundError& e) {
    set_error(PyExc_FileNotFoundError, e.what());
  } catch (const kelvane::RuntimeError& e) {
    set_error(PyExc_RuntimeError, e.what());
  } catch (const kelvane::SpecialFileError& e) {
    set_special_file_error(e.what());
  }
  // Other exceptions fall through to nanobind's own translators (std::bad_alloc becomes
  // MemoryError, any other std::exception a RuntimeError).
}

}  // namespace

void register_error_translator() { nb::register_exception_translator(translate); }

void register_interrupt_check() {
  kelvane::set_interrupt_check([] {
    GilAcquire acquire;
    if (PyErr_CheckSignals() != 0) throw nb::python_error();
  });
}

}  // namespace kelvane::py
