// Turning what the unpickler loaded from one history stream into plain data: the inert
// placeholders of numpy's names become numpy arrays, scalars and element types, and nothing
// else than plain data passes.
#pragma once

#include <nanobind/nanobind.h>

#include <cstddef>
#include <string>

#include "kelvane_base/gc_pause.hpp"

namespace kelvane::py {

namespace nb = nanobind;

// Imports pickle.UnpicklingError and keeps it, once, when the module is imported (see
// make_plain_data_types). Raises the host's ImportError.
void import_unpickling_error();

// pickle.UnpicklingError, as import_unpickling_error found it.
nb::handle unpickling_error_type();

// Raises pickle.UnpicklingError "Refused to decode the history value under key <key!r>:
// <reason>".
[[noreturn]] void refuse_history_value(nb::handle key, const std::string& reason);

// The value `loaded`, which the unpickler gave for a stream of `stream_size` bytes, as plain
// data. Shared objects are walked once and stay shared; containers nest at most 100 levels.
// Each placeholder becomes a real numpy object, built with numpy.frombuffer from a numeric
// type (kinds b i u f c, no fields), a shape of non-negative integers and data of exactly
// count x item size bytes, all checked before anything is allocated. Two budgets, each the
// stream's length, bound what the value can grow to: the bytes of its arrays' data (an
// array without elements counts the rows before its first zero extent), and the elements of
// its lists, tuples and arrays counted each time one is reached, shared ones included, as
// numpy would count them when it converts the value (a list reached twice counts twice, with
// everything in it). Raises pickle.UnpicklingError naming `key` for anything but plain data,
// for a list or tuple that contains itself, and for a value beyond either budget. Runs no
// Python code and never lets go of the interpreter lock but with `pause` lifted.
nb::object plain_value(nb::handle loaded, nb::handle key, nb::handle numpy, size_t stream_size,
                       GcPause& pause);

}  // namespace kelvane::py
