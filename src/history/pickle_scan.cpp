#include "history/pickle_scan.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kelvane::history {
namespace {

// How an opcode's argument is laid out.
enum class Arg {
  kNone,
  kFixed,     // `size` bytes
  kLine,      // up to and including a line feed
  kTwoLines,  // two lines (module and name)
  kCounted,   // a little-endian length of `size` bytes, then that many bytes
};

// What an opcode does to the unpickler's stack, as far as the walk follows it.
enum class Effect {
  kNone,       // PROTO, FRAME
  kPush,       // pushes a new object that is neither tuple nor text
  kPushText,   // pushes a text
  kMark,       // MARK
  kReplace,    // pops `count` objects and pushes one that is no tuple (REDUCE, NEWOBJ, ...)
  kDrop,       // pops `count` objects into the object below them (APPEND, SETITEM, BUILD)
  kTuple,      // pops `count` objects and pushes a tuple of them
  kMarkTuple,  // pops to the mark and pushes a tuple of the objects (TUPLE)
  kMarkPush,   // pops to the mark and pushes an object that is no tuple (LIST, DICT, ...)
  kMarkDrop,   // pops to the mark (APPENDS, SETITEMS, ADDITEMS, POP_MARK)
  kPop,        // POP: the top object, or the mark when it is on top
  kDup,        // DUP
  kGet,        // GET, BINGET, LONG_BINGET
  kPut,        // PUT, BINPUT, LONG_BINPUT
  kMemoize,    // MEMOIZE
};

// Which objects an opcode hashes as mapping keys or set members.
enum class Keys {
  kNone,
  kBelowTop,        // SETITEM: the object below the top one
  kPairsAboveMark,  // SETITEMS, DICT: every other object above the mark, from the mark on
  kAllAboveMark,    // ADDITEMS, FROZENSET
};

struct Opcode {
  Arg arg = Arg::kNone;
  int size = 0;
  Effect effect = Effect::kNone;
  int count = 0;
  Keys keys = Keys::kNone;
  bool known = false;
};

constexpr unsigned char kStop = '.';
constexpr unsigned char kFrame = 0x95;
constexpr size_t kNoFrame = SIZE_MAX;

// The opcodes of pickle protocols 0 to 5.
struct OpcodeTable {
  Opcode ops[256];
  constexpr void set(std::string_view codes, Arg arg, int size, Effect effect, int count = 0,
                     Keys keys = Keys::kNone) {
    for (unsigned char c : codes) ops[c] = Opcode{arg, size, effect, count, keys, true};
  }
  constexpr OpcodeTable() : ops() {
    using namespace std::string_view_literals;
    set("\x80"sv, Arg::kFixed, 1, Effect::kNone);  // PROTO
    set("\x95"sv, Arg::kFixed, 8, Effect::kNone);  // FRAME
    set("."sv, Arg::kNone, 0, Effect::kNone);      // STOP
    set("N\x88\x89]}\x8f\x97"sv, Arg::kNone, 0, Effect::kPush);
    set("K\x82"sv, Arg::kFixed, 1, Effect::kPush);        // BININT1, EXT1
    set("M\x83"sv, Arg::kFixed, 2, Effect::kPush);        // BININT2, EXT2
    set("J\x84"sv, Arg::kFixed, 4, Effect::kPush);        // BININT, EXT4
    set("G"sv, Arg::kFixed, 8, Effect::kPush);            // BINFLOAT
    set("ILFP"sv, Arg::kLine, 0, Effect::kPush);          // INT, LONG, FLOAT, PERSID
    set("SV"sv, Arg::kLine, 0, Effect::kPushText);        // STRING, UNICODE
    set("c"sv, Arg::kTwoLines, 0, Effect::kPush);         // GLOBAL
    set("C\x8a"sv, Arg::kCounted, 1, Effect::kPush);      // SHORT_BINBYTES, LONG1
    set("U\x8c"sv, Arg::kCounted, 1, Effect::kPushText);  // SHORT_BINSTRING, SHORT_BINUNICODE
    set("B\x8b"sv, Arg::kCounted, 4, Effect::kPush);      // BINBYTES, LONG4
    set("TX"sv, Arg::kCounted, 4, Effect::kPushText);     // BINSTRING, BINUNICODE
    set("\x8e\x96"sv, Arg::kCounted, 8, Effect::kPush);   // BINBYTES8, BYTEARRAY8
    set("\x8d"sv, Arg::kCounted, 8, Effect::kPushText);   // BINUNICODE8
    set("("sv, Arg::kNone, 0, Effect::kMark);
    set("\x98Q"sv, Arg::kNone, 0, Effect::kReplace, 1);            // READONLY_BUFFER, BINPERSID
    set("R\x81\x93"sv, Arg::kNone, 0, Effect::kReplace, 2);        // REDUCE, NEWOBJ, STACK_GLOBAL
    set("\x92"sv, Arg::kNone, 0, Effect::kReplace, 3);             // NEWOBJ_EX
    set("ab"sv, Arg::kNone, 0, Effect::kDrop, 1);                  // APPEND, BUILD
    set("s"sv, Arg::kNone, 0, Effect::kDrop, 2, Keys::kBelowTop);  // SETITEM
    set(")"sv, Arg::kNone, 0, Effect::kTuple, 0);
    set("\x85"sv, Arg::kNone, 0, Effect::kTuple, 1);
    set("\x86"sv, Arg::kNone, 0, Effect::kTuple, 2);
    set("\x87"sv, Arg::kNone, 0, Effect::kTuple, 3);
    set("t"sv, Arg::kNone, 0, Effect::kMarkTuple);
    set("lo"sv, Arg::kNone, 0, Effect::kMarkPush);                            // LIST, OBJ
    set("d"sv, Arg::kNone, 0, Effect::kMarkPush, 0, Keys::kPairsAboveMark);   // DICT
    set("\x91"sv, Arg::kNone, 0, Effect::kMarkPush, 0, Keys::kAllAboveMark);  // FROZENSET
    set("i"sv, Arg::kTwoLines, 0, Effect::kMarkPush);                         // INST
    set("e1"sv, Arg::kNone, 0, Effect::kMarkDrop);                            // APPENDS, POP_MARK
    set("u"sv, Arg::kNone, 0, Effect::kMarkDrop, 0, Keys::kPairsAboveMark);   // SETITEMS
    set("\x90"sv, Arg::kNone, 0, Effect::kMarkDrop, 0, Keys::kAllAboveMark);  // ADDITEMS
    set("0"sv, Arg::kNone, 0, Effect::kPop);
    set("2"sv, Arg::kNone, 0, Effect::kDup);
    set("g"sv, Arg::kLine, 0, Effect::kGet);
    set("h"sv, Arg::kFixed, 1, Effect::kGet);
    set("j"sv, Arg::kFixed, 4, Effect::kGet);
    set("p"sv, Arg::kLine, 0, Effect::kPut);
    set("q"sv, Arg::kFixed, 1, Effect::kPut);
    set("r"sv, Arg::kFixed, 4, Effect::kPut);
    set("\x94"sv, Arg::kNone, 0, Effect::kMemoize);
  }
};

constexpr OpcodeTable kOpcodes;

// Hashing a tuple hashes its items first, one C call inside the other with no bound, so a
// tuple nested deeply enough overflows the stack once the unpickler uses it as a dict key
// or set member. Honest history values nest a few levels.
constexpr int kMaxTupleNesting = 100;

uint64_t little_endian(std::string_view bytes) {
  uint64_t value = 0;
  for (size_t i = bytes.size(); i-- > 0;)
    value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  return value;
}

// What the walk knows of one object of the unpickler's stack or memo.
struct Item {
  int nesting = 0;    // the levels of tuples it is (0 for anything but a tuple)
  bool text = false;  // a text (str)
};

// The unpickler's stack and memo as far as the walk follows them. Every method returns false
// where the unpickler itself fails at the same opcode (its stack has the same shape), which
// ends the walk with the stream handed on to the unpickler's own error.
class Machine {
 public:
  size_t fence() const { return marks_.empty() ? 0 : marks_.back(); }
  size_t above_fence() const { return stack_.size() - std::min(fence(), stack_.size()); }

  // The objects above the top mark; nothing when there is no mark.
  std::optional<std::span<const Item>> above_mark() const {
    if (marks_.empty()) return std::nullopt;
    const size_t mark = std::min(marks_.back(), stack_.size());
    return std::span<const Item>(stack_).subspan(mark);
  }
  // The object `depth` places below the top, when it lies above the fence.
  const Item* below_top(size_t depth) const {
    return above_fence() > depth ? &stack_[stack_.size() - 1 - depth] : nullptr;
  }

  bool pop(int count, int* nesting) {
    if (above_fence() < static_cast<size_t>(count)) return false;
    for (int i = 0; i < count; ++i) {
      *nesting = std::max(*nesting, stack_.back().nesting);
      stack_.pop_back();
    }
    return true;
  }
  bool pop_to_mark(int* nesting) {
    if (marks_.empty()) return false;
    const size_t mark = std::min(marks_.back(), stack_.size());
    marks_.pop_back();
    for (size_t i = mark; i < stack_.size(); ++i) *nesting = std::max(*nesting, stack_[i].nesting);
    stack_.resize(mark);
    return true;
  }
  void push(Item item) { stack_.push_back(item); }
  void mark() { marks_.push_back(stack_.size()); }
  bool pop_one() {
    if (!marks_.empty() && marks_.back() == stack_.size()) {
      marks_.pop_back();
      return true;
    }
    int ignored = 0;
    return pop(1, &ignored);
  }
  bool dup() {
    if (above_fence() == 0) return false;
    stack_.push_back(stack_.back());
    return true;
  }
  bool get(uint64_t index) {
    if (index >= memo_.size() || !memo_[index]) return false;
    stack_.push_back(*memo_[index]);
    return true;
  }
  // `index` is at most the stream's length, so the memo stays in proportion to it.
  bool put(uint64_t index) {
    if (above_fence() == 0) return false;
    if (index >= memo_.size()) memo_.resize(index + 1);
    if (!memo_[index]) ++memo_count_;
    memo_[index] = stack_.back();
    return true;
  }
  uint64_t memo_count() const { return memo_count_; }

 private:
  std::vector<Item> stack_;
  std::vector<size_t> marks_;
  std::vector<std::optional<Item>> memo_;
  uint64_t memo_count_ = 0;
};

// Whether the keys that opcode `o` is about to hash are all text. True also where the
// unpickler fails at this opcode before hashing anything.
bool keys_are_text(const Machine& machine, const Opcode& o) {
  const auto is_text = [](const Item& item) { return item.text; };
  switch (o.keys) {
    case Keys::kNone:
      return true;
    case Keys::kBelowTop: {
      const Item* key = machine.below_top(1);
      return machine.below_top(2) == nullptr || key->text;
    }
    case Keys::kPairsAboveMark: {
      const auto items = machine.above_mark();
      if (!items) return true;
      for (size_t i = 0; i < items->size(); i += 2) {
        if (!(*items)[i].text) return false;
      }
      return true;
    }
    case Keys::kAllAboveMark: {
      const auto items = machine.above_mark();
      return !items || std::all_of(items->begin(), items->end(), is_text);
    }
  }
  return true;
}

// Follows one opcode's effect. Returns false where the unpickler fails at this opcode.
bool apply(Machine& machine, const Opcode& o, int* nesting) {
  switch (o.effect) {
    case Effect::kNone:
      return true;
    case Effect::kPush:
      machine.push({});
      return true;
    case Effect::kPushText:
      machine.push({0, true});
      return true;
    case Effect::kMark:
      machine.mark();
      return true;
    case Effect::kReplace:
    case Effect::kDrop: {
      // The object that takes the popped ones in must be there as well.
      if (o.effect == Effect::kDrop && machine.below_top(o.count) == nullptr) return false;
      int ignored = 0;
      if (!machine.pop(o.count, &ignored)) return false;
      if (o.effect == Effect::kReplace) machine.push({});
      return true;
    }
    case Effect::kTuple:
    case Effect::kMarkTuple: {
      int inner = 0;
      if (!(o.effect == Effect::kTuple ? machine.pop(o.count, &inner)
                                       : machine.pop_to_mark(&inner))) {
        return false;
      }
      *nesting = inner + 1;
      machine.push({*nesting, false});
      return true;
    }
    case Effect::kMarkPush:
    case Effect::kMarkDrop: {
      int ignored = 0;
      if (!machine.pop_to_mark(&ignored)) return false;
      if (o.effect == Effect::kMarkPush) machine.push({});
      return true;
    }
    case Effect::kPop:
      return machine.pop_one();
    case Effect::kDup:
      return machine.dup();
    case Effect::kMemoize:
      return machine.put(machine.memo_count());
    case Effect::kGet:
    case Effect::kPut:
      return true;  // applied with their index by the caller
  }
  return true;
}

// The memo index of a GET or PUT line ("123\n"): nothing unless it is plain decimal digits.
bool line_index(std::string_view line, uint64_t* index, bool* too_large) {
  *too_large = false;
  if (line.empty() ||
      !std::all_of(line.begin(), line.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  const auto [ptr, ec] = std::from_chars(line.data(), line.data() + line.size(), *index);
  *too_large = ec == std::errc::result_out_of_range;
  return true;
}

// The bytes of an opcode's argument at the start of `rest`, or nothing when they do not all
// lie in `rest`. `overrun` tells a counted length that runs past `rest` from a stream cut
// short before the length itself.
std::optional<std::string_view> argument_in(std::string_view rest, const Opcode& o, bool* overrun) {
  *overrun = false;
  switch (o.arg) {
    case Arg::kNone:
      return rest.substr(0, 0);
    case Arg::kFixed:
      if (rest.size() < static_cast<size_t>(o.size)) return std::nullopt;
      return rest.substr(0, o.size);
    case Arg::kLine: {
      const size_t end = rest.find('\n');
      if (end == std::string_view::npos) return std::nullopt;
      return rest.substr(0, end + 1);
    }
    case Arg::kTwoLines: {
      const size_t first = rest.find('\n');
      const size_t second = first == std::string_view::npos ? first : rest.find('\n', first + 1);
      if (second == std::string_view::npos) return std::nullopt;
      return rest.substr(0, second + 1);
    }
    case Arg::kCounted: {
      if (rest.size() < static_cast<size_t>(o.size)) return std::nullopt;
      const uint64_t length = little_endian(rest.substr(0, o.size));
      if (length > rest.size() - o.size) {
        *overrun = true;
        return std::nullopt;
      }
      return rest.substr(0, o.size + length);
    }
  }
  return std::nullopt;
}

// The walk of pickle_stream_hazard; `checked(start, end)` hears of every opcode checked.
template <typename Checked>
std::string walk(std::string_view stream, Checked&& checked) {
  const uint64_t limit = stream.size();
  Machine machine;
  size_t pos = 0;
  // Where the current frame ends (kNoFrame outside frames): the unpickler has read the
  // frame ahead and takes every opcode and argument from it until it is used up exactly.
  size_t frame_end = kNoFrame;
  while (true) {
    if (pos == frame_end) frame_end = kNoFrame;
    if (pos >= stream.size()) return "";
    const size_t start = pos;
    const auto code = static_cast<unsigned char>(stream[pos++]);
    if (code == kStop) {
      checked(start, pos);
      return "";
    }
    const Opcode& o = kOpcodes.ops[code];
    if (!o.known) return "it holds an unknown opcode";
    const bool in_frame = frame_end != kNoFrame;
    if (code == kFrame && in_frame) return "a frame begins inside another frame";
    const size_t end = in_frame ? frame_end : stream.size();
    bool overrun = false;
    const std::optional<std::string_view> argument =
        argument_in(stream.substr(pos, end - pos), o, &overrun);
    if (!argument) {
      if (in_frame) return "an opcode crosses the end of its frame";
      return overrun ? "counted data runs past the end of the stream" : "";
    }
    pos += argument->size();
    checked(start, pos);
    if (code == kFrame) {
      const uint64_t length = little_endian(*argument);
      if (length > stream.size() - pos) return "";  // the unpickler fails reading it
      frame_end = pos + length;
      continue;
    }
    if (o.effect == Effect::kGet || o.effect == Effect::kPut) {
      uint64_t index = 0;
      if (o.arg == Arg::kLine) {
        bool too_large = false;
        if (!line_index(argument->substr(0, argument->size() - 1), &index, &too_large)) {
          return "a memo index is not written in decimal digits";
        }
        if (too_large) index = UINT64_MAX;
      } else {
        index = little_endian(*argument);
      }
      if (o.effect == Effect::kPut && index > limit)
        return "a memo index is larger than the stream";
      if (!(o.effect == Effect::kGet ? machine.get(index) : machine.put(index))) return "";
      continue;
    }
    if (!keys_are_text(machine, o)) return "a mapping key or set member is not text";
    int nesting = 0;
    if (!apply(machine, o, &nesting)) return "";
    if (nesting > kMaxTupleNesting) return "a tuple is nested too deeply";
  }
}

}  // namespace

std::string pickle_stream_hazard(std::string_view stream) {
  return walk(stream, [](size_t, size_t) {});
}

std::string pickle_stream_hazard(std::string_view stream,
                                 const std::function<void(size_t, size_t)>& checked) {
  return walk(stream, checked);
}

}  // namespace kelvane::history
