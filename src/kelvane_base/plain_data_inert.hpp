// The inert placeholders that stand for numpy's names in a history pickle: they record the
// arguments and state that the stream gives them and run nothing.
#pragma once

#include <nanobind/nanobind.h>

#include <cstddef>

namespace kelvane::py {

namespace nb = nanobind;

// What a placeholder stands for.
enum class Kind {
  kNdarray,
  kDtype,
  kReconstruct,
  kScalar,
  kFrombuffer,
  kEncode,
  kBytes,
  kOrderedDict
};

// The name of `kind` as messages give it, such as "numpy.ndarray".
const char* kind_name(Kind kind);

// An inert stand-in for a numpy name of the stream (called false) or for the result of
// calling one (called true). It runs nothing: it records the call's arguments and the state
// that the stream's BUILD hands to it. A call or state that no numpy pickle makes marks it
// bad, which the decoding refuses once it meets it in the result. _codecs.encode(text,
// "latin1") and bytes() are answered at once with plain bytes. Placeholders are unhashable.
struct Inert {
  Kind kind;
  bool called = false;
  bool bad = false;
  nb::object args;   // the call's arguments (a tuple), invalid for a name
  nb::object state;  // the state that BUILD gave, invalid when none
};

// Sets how many bytes the calls of _codecs.encode may give in all, on this thread, until
// the next setting. Each honest call encodes text that the stream holds, so a stream's own
// length bounds them; beyond it a call gives a bad placeholder (a stream could otherwise
// encode one memoised text again and again).
void set_encode_allowance(size_t bytes);

// collections.OrderedDict as a stream may name it: a type (protocol 2 on builds an
// OrderedDict with NEWOBJ, which needs one) whose every construction gives a new, empty
// collections.OrderedDict. A construction with arguments, which would copy them (a stream
// could copy one memoised mapping again and again) and which no pickle of an OrderedDict
// makes, gives a bad placeholder instead. Immutable, so no stream can change it.
nb::object empty_ordered_dict_type();

// A new placeholder object.
nb::object new_inert(Kind kind, bool called, bool bad, nb::object args);

}  // namespace kelvane::py
