#include "history/pickle_scan.hpp"

#include <charconv>
#include <cstdint>

namespace kelvane::history {
namespace {

// How an opcode's argument is laid out.
enum class Arg {
  kNone,
  kFixed,      // `size` bytes
  kLine,       // up to and including a line feed
  kTwoLines,   // two lines (module and name)
  kCounted,    // a little-endian length of `size` bytes, then that many bytes
  kMemoLine,   // PUT: a decimal memo index on a line
  kMemoFixed,  // LONG_BINPUT: a 4-byte memo index
};

struct Opcode {
  Arg arg = Arg::kNone;
  int size = 0;
  bool known = false;
};

constexpr Opcode op(Arg arg, int size = 0) { return Opcode{arg, size, true}; }

// The opcodes of pickle protocols 0 to 5.
struct OpcodeTable {
  Opcode ops[256];
  constexpr OpcodeTable() : ops() {
    for (unsigned char c : std::string_view("(.0121NR]aebd}sut)l\x85\x86\x87\x88\x89\x81\x92\x93"
                                            "\x94\x8f\x90\x91\x97\x98Qo")) {
      ops[c] = op(Arg::kNone);
    }
    for (unsigned char c : std::string_view("Kqh\x80\x82")) ops[c] = op(Arg::kFixed, 1);
    ops['M'] = op(Arg::kFixed, 2);
    ops[0x83] = op(Arg::kFixed, 2);
    for (unsigned char c : std::string_view("Jj\x84")) ops[c] = op(Arg::kFixed, 4);
    ops['G'] = op(Arg::kFixed, 8);
    ops[0x95] = op(Arg::kFixed, 8);
    for (unsigned char c : std::string_view("ILFgPSV")) ops[c] = op(Arg::kLine);
    ops['c'] = op(Arg::kTwoLines);
    ops['i'] = op(Arg::kTwoLines);
    ops['p'] = op(Arg::kMemoLine);
    ops['r'] = op(Arg::kMemoFixed, 4);
    for (unsigned char c : std::string_view("UC\x8c\x8a")) ops[c] = op(Arg::kCounted, 1);
    for (unsigned char c : std::string_view("TBX\x8b")) ops[c] = op(Arg::kCounted, 4);
    for (unsigned char c : std::string_view("\x8e\x8d\x96")) ops[c] = op(Arg::kCounted, 8);
  }
};

constexpr OpcodeTable kOpcodes;

uint64_t little_endian(std::string_view bytes) {
  uint64_t value = 0;
  for (size_t i = bytes.size(); i-- > 0;)
    value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  return value;
}

}  // namespace

std::string pickle_stream_hazard(std::string_view stream) {
  const uint64_t limit = stream.size();
  size_t pos = 0;
  while (pos < stream.size()) {
    const auto code = static_cast<unsigned char>(stream[pos++]);
    if (code == '.') return "";
    const Opcode& o = kOpcodes.ops[code];
    if (!o.known) return "it holds an unknown opcode";
    const std::string_view rest = stream.substr(pos);
    switch (o.arg) {
      case Arg::kNone:
        break;
      case Arg::kFixed:
        pos += o.size;
        break;
      case Arg::kLine:
      case Arg::kMemoLine: {
        const size_t end = rest.find('\n');
        if (end == std::string_view::npos) return "";
        if (o.arg == Arg::kMemoLine) {
          uint64_t index = 0;
          const auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + end, index);
          if (ec == std::errc::result_out_of_range || (ec == std::errc() && index > limit)) {
            return "a memo index is larger than the stream";
          }
        }
        pos += end + 1;
        break;
      }
      case Arg::kTwoLines: {
        const size_t first = rest.find('\n');
        const size_t second = first == std::string_view::npos ? first : rest.find('\n', first + 1);
        if (second == std::string_view::npos) return "";
        pos += second + 1;
        break;
      }
      case Arg::kMemoFixed:
        if (rest.size() >= 4 && little_endian(rest.substr(0, 4)) > limit) {
          return "a memo index is larger than the stream";
        }
        pos += 4;
        break;
      case Arg::kCounted: {
        if (rest.size() < static_cast<size_t>(o.size)) return "";
        const uint64_t length = little_endian(rest.substr(0, o.size));
        if (length > rest.size() - o.size) return "counted data runs past the end of the stream";
        pos += o.size + length;
        break;
      }
    }
  }
  return "";
}

}  // namespace kelvane::history
