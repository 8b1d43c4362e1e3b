// Fuzzes the pickle pre-scan against a second, independent reading of the opcode layout
// (the argument format of every opcode of protocols 0 to 5 as the unpickler reads it): the
// opcodes that the scan reports as checked follow each other without a gap from the first
// byte, each spans exactly its opcode and argument, none runs past the stream's end, and none
// runs past the end of the protocol-4 frame it begins in, nor begins a frame inside another.
// So the unpickler, reading from a file, runs exactly the opcodes the scan looked at. The
// verdict must not depend on whether the checked opcodes are reported.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "history/pickle_scan.hpp"

namespace {

void check(bool holds) {
  if (!holds) __builtin_trap();
}

uint64_t little_endian(std::string_view bytes) {
  uint64_t value = 0;
  for (size_t i = bytes.size(); i-- > 0;) value = (value << 8) | static_cast<uint8_t>(bytes[i]);
  return value;
}

// The length of the opcode at `start` with its argument, read from the pickle format's own
// description; nothing for an unknown opcode or one whose argument the stream does not hold.
std::optional<size_t> opcode_length(std::string_view stream, size_t start) {
  const std::string_view rest = stream.substr(start + 1);
  const auto fixed = [&](size_t n) -> std::optional<size_t> {
    if (rest.size() < n) return std::nullopt;
    return 1 + n;
  };
  const auto counted = [&](size_t n) -> std::optional<size_t> {
    if (rest.size() < n) return std::nullopt;
    const uint64_t length = little_endian(rest.substr(0, n));
    if (length > rest.size() - n) return std::nullopt;
    return 1 + n + length;
  };
  const auto lines = [&](int count) -> std::optional<size_t> {
    size_t end = 0;
    for (int i = 0; i < count; ++i) {
      const size_t feed = rest.find('\n', end);
      if (feed == std::string_view::npos) return std::nullopt;
      end = feed + 1;
    }
    return 1 + end;
  };
  switch (static_cast<uint8_t>(stream[start])) {
    // MARK STOP POP POP_MARK DUP NONE REDUCE APPEND BUILD DICT EMPTY_DICT APPENDS LIST
    // EMPTY_LIST OBJ SETITEM TUPLE EMPTY_TUPLE SETITEMS BINPERSID
    case '(': case '.': case '0': case '1': case '2': case 'N': case 'R': case 'a': case 'b':
    case 'd': case '}': case 'e': case 'l': case ']': case 'o': case 's': case 't': case ')':
    case 'u': case 'Q':
    // NEWOBJ TUPLE1 TUPLE2 TUPLE3 NEWTRUE NEWFALSE EMPTY_SET ADDITEMS FROZENSET NEWOBJ_EX
    // STACK_GLOBAL MEMOIZE NEXT_BUFFER READONLY_BUFFER
    case 0x81: case 0x85: case 0x86: case 0x87: case 0x88: case 0x89: case 0x8f: case 0x90:
    case 0x91: case 0x92: case 0x93: case 0x94: case 0x97: case 0x98:
      return 1;
    case 'K': case 'h': case 'q': case 0x80: case 0x82:  // BININT1 BINGET BINPUT PROTO EXT1
      return fixed(1);
    case 'M': case 0x83:  // BININT2 EXT2
      return fixed(2);
    case 'J': case 'j': case 'r': case 0x84:  // BININT LONG_BINGET LONG_BINPUT EXT4
      return fixed(4);
    case 'G': case 0x95:  // BINFLOAT FRAME
      return fixed(8);
    case 'U': case 'C': case 0x8c: case 0x8a:  // SHORT_BINSTRING SHORT_BINBYTES, ..UNICODE LONG1
      return counted(1);
    case 'T': case 'B': case 'X': case 0x8b:  // BINSTRING BINBYTES BINUNICODE LONG4
      return counted(4);
    case 0x8d: case 0x8e: case 0x96:  // BINUNICODE8 BINBYTES8 BYTEARRAY8
      return counted(8);
    case 'I': case 'L': case 'F': case 'S': case 'V': case 'g': case 'p': case 'P':
      return lines(1);  // INT LONG FLOAT STRING UNICODE GET PUT PERSID
    case 'c': case 'i':  // GLOBAL INST
      return lines(2);
    default:
      return std::nullopt;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view stream(reinterpret_cast<const char*>(data), size);
  std::vector<std::pair<size_t, size_t>> checked;
  const std::string hazard = kelvane::history::pickle_stream_hazard(
      stream, [&](size_t start, size_t end) { checked.emplace_back(start, end); });
  check(hazard == kelvane::history::pickle_stream_hazard(stream));

  size_t next = 0;
  std::optional<size_t> frame_end;  // the end of the frame the unpickler reads from
  for (const auto& [start, end] : checked) {
    check(start == next && start < end && end <= size);
    next = end;
    if (frame_end && start == *frame_end) frame_end.reset();
    const std::optional<size_t> length = opcode_length(stream, start);
    check(length && *length == end - start);
    const bool frame = static_cast<uint8_t>(stream[start]) == 0x95;
    if (frame_end) check(end <= *frame_end && !frame);
    if (frame) {
      const uint64_t frame_length = little_endian(stream.substr(start + 1, 8));
      if (frame_length <= size - end) frame_end = end + frame_length;
    }
  }
  return 0;
}
