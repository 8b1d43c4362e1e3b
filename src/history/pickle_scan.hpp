// A walk over the opcodes of a pickle stream, before it is unpickled, that finds the streams
// whose arguments would make the unpickler reserve memory out of all proportion to their
// size: memo indexes beyond the stream's length (the unpickler grows and zero-fills its memo
// up to the index) and counted data longer than what is left (a bytearray is allocated at
// the counted size before it is read); and the streams that build tuples nested so deeply
// that hashing one (as a dict key or set member) would overflow the C stack. The walk
// follows the unpickler's stack and memo for that.
#pragma once

#include <string>
#include <string_view>

namespace kelvane::history {

// Walks the opcodes of `stream` up to STOP or its end. Returns an empty text when the stream
// can be handed to the unpickler (a stream that is merely cut short or malformed is left to
// the unpickler's own errors), else the reason it must not be: an unknown opcode, a memo
// index larger than the stream or not written in decimal digits, counted data that overruns
// it, or a tuple nested more than 100 levels deep.
std::string pickle_stream_hazard(std::string_view stream);

}  // namespace kelvane::history
