// Decoding of history values from pickle streams, admitting only plain data: mappings, lists,
// tuples, text, numbers, booleans, None, and numpy numeric arrays, scalars and their element
// types.
#pragma once

#include <nanobind/nanobind.h>

#include <string_view>

namespace kelvane::py {

namespace nb = nanobind;

// Decodes pickle streams with the host's pickle.Unpickler, whose find_class answers only
// collections.OrderedDict (a type that builds only new, empty OrderedDicts) and, under both
// numpy.core and numpy._core, the names numpy's pickles use (ndarray, dtype,
// multiarray._reconstruct, multiarray.scalar, numeric._frombuffer), and for protocols 0 to 2
// _codecs.encode (latin1 only) and __builtin__.bytes (no argument). numpy's own callables
// never reach the stream: the numpy names give inert placeholders that only record their
// arguments and state. After the load the result is walked (shared objects once, nesting bounded)
// and each placeholder becomes a real array, scalar or element type, built with numpy.frombuffer
// from a numeric type (kinds b i u f c, no fields), a shape of non-negative integers and data of
// exactly count x item size bytes, all checked before anything is allocated. The arrays of one
// stream together hold no more data than the stream's length (an array without elements
// counts the rows before its first zero extent).
class PlainDataDecoder {
 public:
  // Loads pickle and numpy. Raises the host's ImportError when one is missing.
  PlainDataDecoder();

  // The value of the stream `data` (a bytes object). `key` names the value in messages.
  // Raises pickle.UnpicklingError naming the key (and module.name of a refused global) for
  // anything but plain data, and the host's errors for malformed streams (EOFError,
  // UnpicklingError, ...).
  nb::object decode(nb::handle data, nb::handle key);

 private:
  // New placeholders for the numpy names, in markers_ and (with the two legacy names)
  // legacy_markers_.
  void make_markers();
  // The name of a placeholder for a numpy name that a stream has given a state (or marked
  // bad), or nullptr.
  const char* touched_marker() const;

  nb::object numpy_;
  nb::object unpickler_type_;
  nb::object bytes_io_;
  nb::object markers_;  // dict: "module name" -> placeholder or class
  nb::object legacy_markers_;
};

}  // namespace kelvane::py
