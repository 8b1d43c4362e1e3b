// Decoding of history values from pickle streams, admitting only plain data: mappings, lists,
// tuples, text, numbers, booleans, None, and numpy numeric arrays, scalars and their element
// types.
#pragma once

#include <nanobind/nanobind.h>

#include <string_view>

#include "kelvane_base/gc_pause.hpp"

namespace kelvane::py {

namespace nb = nanobind;

// Decodes pickle streams with the host's pickle.Unpickler, whose find_class answers only
// collections.OrderedDict (a type that builds only new, empty OrderedDicts) and, under both
// numpy.core and numpy._core, the names numpy's pickles use (ndarray, dtype,
// multiarray._reconstruct, multiarray.scalar, numeric._frombuffer), and for protocols 0 to 2
// _codecs.encode (latin1 only) and __builtin__.bytes (no argument). numpy's own callables
// never reach the stream: the numpy names give inert placeholders that only record their
// arguments and state. Before the load, pickle_stream_hazard (history/pickle_scan.hpp) refuses
// the streams that the unpickler must not read; after it, plain_value (plain_data_walk.hpp)
// turns the result into plain data, each placeholder into a checked numpy object, within
// budgets of the stream's length.
// Makes what the decoding keeps for the life of the process: the unpickler class, the
// placeholders' class, the stream's OrderedDict type and pickle.UnpicklingError. Called once,
// when the module is imported: making them runs Python code (imports, new types), and a
// static made at a first call would hang a first call from several threads at once (a thread
// holding the interpreter lock waits for another thread's initialisation, which waits for
// the lock). Raises the host's errors.
void make_plain_data_types();

class PlainDataDecoder {
 public:
  // Loads pickle and numpy. Raises the host's ImportError when one is missing.
  PlainDataDecoder();

  // The value of the stream `data` (a bytes object). `key` names the value in messages.
  // Raises pickle.UnpicklingError naming the key (and module.name of a refused global) for
  // anything but plain data and for the hazards and budgets above, and the host's errors for
  // malformed streams (EOFError, UnpicklingError, ...). Runs no Python code and never lets
  // go of the interpreter lock but with `pause` lifted.
  nb::object decode(nb::handle data, nb::handle key, GcPause& pause);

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
