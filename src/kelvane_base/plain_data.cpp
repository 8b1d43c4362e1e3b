/*
 * Decodes pickled history values while letting only plain data through. An Unpickler subclass,
 * built once at import, looks up each global the stream names in a (module, name) table and
 * refuses any other global with the unpickling error. PlainDataDecoder keeps two tables: one for
 * protocol 3 and later, and a legacy one that adds _codecs.encode and __builtin__.bytes. decode
 * screens the raw bytes with pickle_stream_hazard, loads the stream, refuses OrderedDict state or
 * changed placeholders, and hands the result to plain_value.
 */
#include "kelvane_base/plain_data.hpp"

#include <nanobind/stl/string.h>

#include <string>
#include <string_view>

#include "history/pickle_scan.hpp"
#include "kelvane_base/plain_data_inert.hpp"
#include "kelvane_base/plain_data_walk.hpp"

namespace kelvane::py {
namespace {

using namespace nb::literals;

// Called by pickle for each global in the stream. Only pairs found in the _kelvane_names table
// that decode set on this unpickler resolve, and they resolve to the stored placeholder or type,
// not to the real object. A lookup error propagates; a miss raises the unpickling error naming the
// history key.
nb::object find_class(nb::handle self, nb::handle module, nb::handle name) {
  nb::object names = nb::getattr(self, "_kelvane_names");
  PyObject* found = PyDict_GetItemWithError(names.ptr(), nb::make_tuple(module, name).ptr());
  if (found != nullptr) return nb::borrow(found);
  if (PyErr_Occurred()) throw nb::python_error();
  nb::object key = nb::getattr(self, "_kelvane_key");
  PyErr_Format(unpickling_error_type().ptr(),
               "Refused to decode the history value under key %R: %S.%S is not plain data",
               key.ptr(), module.ptr(), name.ptr());
  throw nb::python_error();
}

// The unpickler class whose find_class is the one above, made when the module is imported
// (make_plain_data_types) and kept for the life of the process.
PyObject* unpickler_class = nullptr;

}  // namespace

// Imports the error and makes the placeholder types on every call, but builds the unpickler class
// only on the first; constructors borrow unpickler_class, so this must run first.
void make_plain_data_types() {
  import_unpickling_error();
  make_placeholder_types();
  if (unpickler_class != nullptr) return;
  nb::dict members;
  // Bound with is_method, so pickle's call self.find_class(module, name) passes the unpickler
  // instance as self.
  members["find_class"] = nb::cpp_function(&find_class, nb::is_method(), nb::name("find_class"));
  members["__module__"] = "kelvane_base";
  nb::object cls =
      nb::module_::import_("builtins")
          .attr("type")("PlainDataUnpickler",
                        nb::make_tuple(nb::module_::import_("pickle").attr("Unpickler")), members);
  unpickler_class = cls.release().ptr();
}

PlainDataDecoder::PlainDataDecoder() {
  nb::module_::import_("pickle");
  numpy_ = nb::module_::import_("numpy");
  bytes_io_ = nb::module_::import_("io").attr("BytesIO");
  unpickler_type_ = nb::borrow(unpickler_class);
  make_markers();
}

// Makes fresh placeholders on each call, which replaces any that a stream has touched.
// _reconstruct, scalar and _frombuffer each get one placeholder, shared by the numpy.core and
// numpy._core spellings. The legacy table is a shallow copy plus two entries, so it holds every
// placeholder.
void PlainDataDecoder::make_markers() {
  nb::dict names;
  names[nb::make_tuple("collections", "OrderedDict")] = stream_ordered_dict_type();
  names[nb::make_tuple("numpy", "ndarray")] = new_inert(Kind::kNdarray, false, false, nb::none());
  names[nb::make_tuple("numpy", "dtype")] = new_inert(Kind::kDtype, false, false, nb::none());
  const nb::object reconstruct = new_inert(Kind::kReconstruct, false, false, nb::none());
  const nb::object scalar = new_inert(Kind::kScalar, false, false, nb::none());
  const nb::object frombuffer = new_inert(Kind::kFrombuffer, false, false, nb::none());
  for (const char* core : {"numpy.core", "numpy._core"}) {
    const std::string multiarray = std::string(core) + ".multiarray";
    const std::string numeric = std::string(core) + ".numeric";
    names[nb::make_tuple(multiarray.c_str(), "_reconstruct")] = reconstruct;
    names[nb::make_tuple(multiarray.c_str(), "scalar")] = scalar;
    names[nb::make_tuple(numeric.c_str(), "_frombuffer")] = frombuffer;
  }
  markers_ = names;
  nb::dict legacy = nb::borrow<nb::dict>(names.attr("copy")());
  legacy[nb::make_tuple("_codecs", "encode")] = new_inert(Kind::kEncode, false, false, nb::none());
  legacy[nb::make_tuple("__builtin__", "bytes")] =
      new_inert(Kind::kBytes, false, false, nb::none());
  legacy_markers_ = legacy;
}

// Scans the legacy table because it holds every placeholder; returns the kind name of the first
// one flagged bad or given a state, or nullptr.
const char* PlainDataDecoder::touched_marker() const {
  Py_ssize_t pos = 0;
  PyObject *name, *marker;
  while (PyDict_Next(legacy_markers_.ptr(), &pos, &name, &marker)) {
    if (!nb::isinstance<Inert>(marker)) continue;
    const Inert* inert = nb::inst_ptr<Inert>(marker);
    if (inert->bad || inert->state.is_valid()) return kind_name(inert->kind);
  }
  return nullptr;
}

nb::object PlainDataDecoder::decode(nb::handle data, nb::handle key, GcPause& pause) {
  // Protocols 0 to 2 spell bytes as calls of _codecs.encode and __builtin__.bytes.
  const std::string_view stream(PyBytes_AS_STRING(data.ptr()),
                                static_cast<size_t>(PyBytes_GET_SIZE(data.ptr())));
  const std::string hazard = kelvane::history::pickle_stream_hazard(stream);
  if (!hazard.empty()) refuse_history_value(key, hazard);
  // For example, 0x80 0x04 (protocol 4) uses markers_; 0x80 0x02, a protocol 0 stream, or one
  // shorter than two bytes uses the legacy table.
  const std::string_view head = stream.substr(0, 2);
  const bool legacy =
      !(head.size() == 2 && head[0] == '\x80' && static_cast<unsigned char>(head[1]) >= 3);
  nb::object unpickler = unpickler_type_(bytes_io_(data));
  nb::setattr(unpickler, "_kelvane_key", key);
  nb::setattr(unpickler, "_kelvane_names", legacy ? legacy_markers_ : markers_);
  nb::object loaded;
  begin_stream_load(stream.size());
  try {
    loaded = unpickler.attr("load")();
  } catch (...) {
    // A failed load may already have changed a placeholder, so new placeholders are made before
    // rethrowing and later values start clean.
    if (touched_marker() != nullptr) make_markers();
    throw;
  }
  if (stream_gave_ordered_dict_state()) {
    refuse_history_value(key, "an OrderedDict with a state is not plain data");
  }
  // A BUILD on a numpy name itself (never in numpy's pickles) changes the placeholder that
  // every value of the history shares: the stream is refused, the next value gets new ones.
  if (const char* touched = touched_marker()) {
    make_markers();
    refuse_history_value(key,
                         std::string("an unexpected use of ") + touched + " is not plain data");
  }
  return plain_value(loaded, key, numpy_, stream.size(), pause);
}

}  // namespace kelvane::py
