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

// Starts the load of one stream of `stream_size` bytes on this thread: resets what the two
// hooks below track. The calls of _codecs.encode together may give that many bytes, since
// each honest call encodes text that the stream holds; beyond it a call gives a bad
// placeholder (a stream could otherwise encode one memoised text again and again).
void begin_stream_load(size_t stream_size);

// collections.OrderedDict as a stream may name it: an immutable subtype (no stream can
// change it) whose construction without arguments gives a new, empty instance; protocol 2
// on builds one with NEWOBJ, which needs a type. A construction with arguments would copy
// them, and a BUILD would copy its state into the instance's attributes (a stream could
// copy one memoised mapping again and again); no pickle of an OrderedDict does either. So a
// construction with arguments gives a bad placeholder, and a BUILD copies nothing and is
// only noted (see stream_gave_ordered_dict_state). The decoding turns each instance into a
// collections.OrderedDict.
nb::handle stream_ordered_dict_type();

// Whether a BUILD has met an OrderedDict of the stream since begin_stream_load.
bool stream_gave_ordered_dict_state();

// A new placeholder object.
nb::object new_inert(Kind kind, bool called, bool bad, nb::object args);

// Makes the class of the placeholders and the stream's OrderedDict type, once, when the module
// is imported (see make_plain_data_types). Raises the host's errors.
void make_placeholder_types();

}  // namespace kelvane::py
