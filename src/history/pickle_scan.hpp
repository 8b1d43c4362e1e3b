// A walk over the opcodes of a pickle stream, before it is unpickled, that finds the streams
// the host's C unpickler must not be given. The decoding hands each stream to that unpickler
// through a file object (io.BytesIO), and the walk follows it exactly as it reads from a file:
// opcode by opcode, and inside a protocol-4 FRAME from the frame it has read ahead. The walk
// also follows the unpickler's stack and memo, as far as the checks below need them.
//
// A stream is refused when
//  - it holds an opcode of no pickle protocol (0 to 5);
//  - inside a frame, an opcode, its argument or its text line crosses the frame's end, or a
//    FRAME begins before the current frame ends (the unpickler, reading from a file, would
//    drop the rest of the frame and go on with bytes after it: bytes the walk never checked);
//  - a memo index that it writes is larger than the stream, or is not plain decimal digits
//    (the unpickler grows and zero-fills its memo up to the index);
//  - counted data is longer than the rest of the stream (a bytes or bytearray object is
//    allocated at the counted size before it is read);
//  - a tuple is nested more than 100 levels deep (hashing it would overflow the C stack);
//  - a mapping key or set member is not text: SETITEM, SETITEMS, DICT, ADDITEMS and FROZENSET
//    take only keys that the stream spells as text (integers, floats and tuples of them can
//    be chosen to share one hash, and inserting n of them takes n * n steps).
//
// The walk stops without a verdict where the unpickler must stop on its own error at the
// same opcode: a stream cut short (an argument or frame that runs past the end of the stream
// outside any frame), a stack or memo that does not hold what the opcode needs. Everything
// up to that point has been checked. Bytes after STOP are never read.
//
// Invariants of an accepted stream, up to where the walk stopped: every opcode is known;
// every opcode and its argument lie within the stream and, inside a frame, within that
// frame; no frame begins inside another; so the unpickler reads exactly the opcodes that the
// walk checked, with the same arguments. The walk takes time and memory linear in the
// stream's length, touches nothing outside `stream`, and throws nothing but std::bad_alloc.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace kelvane::history {

// Walks the opcodes of `stream` up to STOP, its end, or the first opcode at which the
// unpickler itself fails. Returns an empty text when the stream can be handed to the
// unpickler (a stream that is merely cut short or malformed is left to the unpickler's own
// errors), else the reason it must not be, as a phrase such as "a tuple is nested too
// deeply".
std::string pickle_stream_hazard(std::string_view stream);

// Walks as above and returns the same verdict, and calls `checked(start, end)` for every
// opcode that the walk checked, in stream order: [start, end) holds the opcode and its whole
// argument (STOP included; an opcode whose argument the walk could not read is not reported).
// For holding the walk to another reading of the stream.
std::string pickle_stream_hazard(std::string_view stream,
                                 const std::function<void(size_t, size_t)>& checked);

}  // namespace kelvane::history
