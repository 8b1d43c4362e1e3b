/*
 * Tests pickle_stream_hazard, which returns an empty string for a stream it lets through and
 * otherwise a sentence that names the hazard. Well-formed pickles of protocols 0, 2, 4 and 5 pass,
 * and truncated streams and stack errors are left to the unpickler. Huge memo indexes, overrunning
 * counts, unknown opcodes, tuples nested past 100 levels, opcodes that cross a frame's end and
 * mapping keys or set members that are not text are refused. The table-driven tests build their
 * streams from repeated pieces and framed bodies, and they name each failing case.
 */
#include "history/pickle_scan.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace kelvane::history {
namespace {

using namespace std::string_literals;

// The same value is written three ways. A stream that passes gives the empty string, not a
// message.
TEST(PickleScan, HonestStreamsPass) {
  // {"a": [1, 2.5, b"xy"]} in protocols 0, 2 and 5 (as the host writes them).
  EXPECT_EQ(pickle_stream_hazard("(dp0\nVa\np1\n(lp2\nI1\naF2.5\nas."), "");
  EXPECT_EQ(pickle_stream_hazard("\x80\x02}q\x00X\x01\x00\x00\x00"
                                 "aq\x01]q\x02(K\x01G@\x04\x00"
                                 "\x00\x00\x00\x00\x00"
                                 "C\x02xyq\x03"
                                 "es."s),
            "");
  // The FRAME length here is 0x14 = 20, which covers the body up to and including STOP: 6 bytes of
  // dict, key and memo, then 1 + 8 + 2 bytes of BYTEARRAY8, then 3 more. So the frame is used up
  // exactly at the stream's end.
  EXPECT_EQ(pickle_stream_hazard("\x80\x05\x95\x14\x00\x00\x00\x00\x00\x00\x00}\x94\x8c\x01"
                                 "a\x94"
                                 "\x96\x02\x00\x00\x00\x00\x00\x00\x00xy\x94s."s),
            "");
  // Cut short or malformed: left to the unpickler.
  EXPECT_EQ(pickle_stream_hazard("\x80\x05\x8c"s), "");
  // The INT line has no newline, so it is cut short. A truncated argument is not a hazard.
  EXPECT_EQ(pickle_stream_hazard("(lp0\nI1"), "");
}

// Each stream is only a few bytes long, so any memo index or count that points past its end is
// refused before the unpickler would act on it.
TEST(PickleScan, HugeMemoIndexesAndOverrunningCountsAreHazards) {
  // LONG_BINPUT takes a four-byte index, here 0x7fffffff, far beyond the eight-byte stream.
  EXPECT_EQ(pickle_stream_hazard("\x80\x02]r\xff\xff\xff\x7f."s),
            "a memo index is larger than the stream");
  EXPECT_EQ(pickle_stream_hazard("(lp99999999\n."), "a memo index is larger than the stream");
  // This index does not fit in 64 bits. It must still be reported as too large and must not wrap
  // into a small index.
  EXPECT_EQ(pickle_stream_hazard("(lp99999999999999999999999\n."),
            "a memo index is larger than the stream");
  // The eight-byte length of BYTEARRAY8 has 2 in its high half, so the count is about 2^33. The
  // hazard is the count that runs past the end, not the truncation.
  EXPECT_EQ(pickle_stream_hazard("\x80\x05\x96\x00\x00\x00\x00\x02\x00\x00\x00."s),
            "counted data runs past the end of the stream");
  EXPECT_EQ(pickle_stream_hazard("\x80\x05\x8b\xff\xff\xff\x7f."s),
            "counted data runs past the end of the stream");
  // 0xff is no opcode. An unknown byte before STOP is refused, while the same byte after STOP is
  // ignored.
  EXPECT_EQ(pickle_stream_hazard("\x80\x05\xff."s), "it holds an unknown opcode");
  // Bytes after STOP are never read.
  EXPECT_EQ(pickle_stream_hazard("N.\xff"s), "");
}

// Concatenates `times` copies of `piece`. This builds the deep chains and wide tuples below.
std::string repeated(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// One nesting case. When `hazard` is true, the expected result is the nesting message; otherwise
// it is the empty string.
struct NestingCase {
  const char* name;
  std::string stream;
  bool hazard;
};

// Tuples nested 101 levels are refused however the stream builds them; 100 levels, wide
// tuples and deep lists (which hashing never enters) pass.
TEST(PickleScan, TuplesNestedBeyondTheBoundAreHazards) {
  // The PROTO opcode with version 4. It heads the binary cases so their opcodes belong to that
  // protocol.
  const std::string proto = "\x80\x04"s;
  // EMPTY_TUPLE counts as one level, so 100 TUPLE1 make 101 levels and 99 make 100. Depth stored
  // with MEMOIZE or PUT and fetched again, or copied by DUP, keeps counting: 61 levels plus 41
  // more is 102. Wide tuples and lists 5000 deep pass.
  const NestingCase cases[] = {
      {"tuple1 chain as a key", proto + "}" + ")" + repeated("\x85", 100) + "Ns.", true},
      {"tuple1 chain", proto + "]" + ")" + repeated("\x85", 100) + "a.", true},
      {"tuple1 chain at the bound", proto + "]" + ")" + repeated("\x85", 99) + "a.", false},
      {"marked tuples", "(lp0\n" + repeated("(", 101) + repeated("t", 101) + "a.", true},
      {"tuple2 with a deep first item", proto + ")" + repeated("N\x86", 100) + "\x85.", true},
      {"memo and get", proto + ")" + repeated("\x85", 5) + "\x94" + "0" + "h\x00\x85."s, false},
      {"nesting carried through the memo",
       proto + ")" + repeated("\x85", 60) + "\x94" + "0" + "h\x00"s + repeated("\x85", 41) + ".",
       true},
      {"nesting carried through dup",
       proto + ")" + repeated("\x85", 50) + "2\x86" + repeated("\x85", 50) + ".", true},
      {"protocol 0 put and get",
       "(" + repeated("(", 60) + repeated("t", 60) + "p0\n0g0\n" + repeated("\x85", 41) + ".",
       true},
      {"wide tuple", proto + "(" + repeated("N", 5000) + "t.", false},
      {"deep lists", proto + repeated("]", 5000) + repeated("a", 4999) + ".", false},
  };
  // The message appended with << names the case, so a failure points to its row.
  for (const NestingCase& c : cases) {
    EXPECT_EQ(pickle_stream_hazard(c.stream),
              c.hazard ? "a tuple is nested too deeply" : std::string())
        << c.name;
  }
}

TEST(PickleScan, MemoLinesMustBeDecimalDigits) {
  // A space is not an opcode. The scan stops there with the unknown-opcode verdict before it reads
  // the PUT line.
  EXPECT_EQ(pickle_stream_hazard("N p 1\n."s), "it holds an unknown opcode");
  // The memo index may hold decimal digits and nothing else. A sign, an underscore or a leading
  // space is refused with its own message.
  EXPECT_EQ(pickle_stream_hazard("Np+1\n."s), "a memo index is not written in decimal digits");
  EXPECT_EQ(pickle_stream_hazard("Np1_0\n."s), "a memo index is not written in decimal digits");
  EXPECT_EQ(pickle_stream_hazard("Np0\n0g 0\n."s), "a memo index is not written in decimal digits");
  EXPECT_EQ(pickle_stream_hazard("Np0\n0g0\n."s), "");
}

// Streams the unpickler refuses on its own are handed on, not judged here.
TEST(PickleScan, StackErrorsAreLeftToTheUnpickler) {
  // Each of these streams breaks the unpickler's stack rules rather than a bound of the scan, so
  // the scan gives the empty string and the unpickler raises.
  EXPECT_EQ(pickle_stream_hazard("t."s), "");              // no mark
  EXPECT_EQ(pickle_stream_hazard("\x80\x04\x85."s), "");   // tuple1 of nothing
  EXPECT_EQ(pickle_stream_hazard("\x80\x04h\x03."s), "");  // memo entry missing
  EXPECT_EQ(pickle_stream_hazard("(0."s), "");             // POP of a mark
}

// Writes `value` as eight little-endian bytes. For example, 3 becomes "\x03" followed by seven
// zero bytes, which is the form of a FRAME length.
std::string le64(uint64_t value) {
  std::string out;
  for (int i = 0; i < 8; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

// Prefixes `body` with the FRAME opcode 0x95 and its eight-byte length, so the frame ends exactly
// where `body` ends.
std::string framed(std::string_view body) {
  return "\x95"s + le64(body.size()) + std::string(body);
}

// One stream case. An empty `hazard` means the stream must pass.
struct StreamCase {
  const char* name;
  std::string stream;
  const char* hazard;
};

// The unpickler reads a frame ahead and takes opcodes from it until it is used up exactly:
// whatever crosses a frame's end would be read from the bytes after it instead.
TEST(PickleScan, NothingMayCrossTheEndOfAFrame) {
  // Frames may follow one another, may have unframed opcodes between them, and may be empty. An
  // argument, a length field, counted data or a text line that starts in a frame and ends after it
  // is refused.
  const std::string proto = "\x80\x04"s;
  // In "frame header split", the 0x95 opcode starts inside the outer frame, so the case is
  // reported as nested rather than as crossing.
  const char* crosses = "an opcode crosses the end of its frame";
  // A FRAME whose length exceeds the rest of the stream (100 here) is not treated as a frame, so
  // that stream passes. A truncated BINFLOAT outside any frame also passes, left to the unpickler.
  const char* nested = "a frame begins inside another frame";
  // The first case is {"a": [1, 2.5, b"xy"], "b": ("t",)} as the host writes it.
  const StreamCase cases[] = {
      {"host pickle",
       proto + framed("}\x94(\x8c\x01"
                      "a\x94]\x94(K\x01G@\x04\x00\x00\x00\x00\x00\x00"
                      "C\x02xy\x94"
                      "e\x8c\x01"
                      "b\x94\x8c\x01t\x94\x85\x94u."s),
       ""},
      {"frames one after the other",
       proto + framed("]\x94"s) +
           framed("K\x01"
                  "a"s) +
           framed("."),
       ""},
      {"unframed data between frames",
       proto + framed("]\x94("s) + "B\x02\x00\x00\x00xy"s + framed("e."), ""},
      {"an empty frame", proto + framed("") + "N.", ""},
      {"fixed argument split",
       proto + framed("]G@\x04"s) +
           "\x00\x00\x00\x00\x00\x00"
           "a."s,
       crosses},
      {"opcode at the end, argument after",
       proto + framed("]K") +
           "\x01"
           "a."s,
       crosses},
      {"length split",
       proto + framed("X\x01\x00"s) +
           "\x00\x00"
           "a."s,
       crosses},
      {"counted data split",
       proto +
           framed("C\x04"
                  "ab"s) +
           "cd.",
       crosses},
      {"eight-byte data past the frame", proto + framed("\x8e"s + le64(3) + "a") + "bc.", crosses},
      {"text line split", proto + framed("I12") + "3\n.", crosses},
      {"global split", proto + framed("cnumpy\nd") + "type\n.", crosses},
      {"frame inside a frame", proto + framed("N" + framed("0N.")), nested},
      {"frame header split", proto + framed("N\x95\x01"s) + le64(1).substr(1) + "0N.", nested},
      {"frame past the end", proto + "\x95"s + le64(100) + "N.", ""},
      {"cut short in no frame", proto + "G@\x04"s, ""},
  };
  // The hazard is compared as text. A null pointer is never passed, since every case holds a
  // string.
  for (const StreamCase& c : cases) {
    EXPECT_EQ(pickle_stream_hazard(c.stream), c.hazard) << c.name;
  }
}

// Inserting keys that share one hash takes time quadratic in their number: mapping keys and
// set members must be text, however the stream spells or reaches them.
TEST(PickleScan, MappingKeysAndSetMembersMustBeText) {
  // Keys come from SETITEM, SETITEMS, DICT or protocol-0 SETITEM after a PUT and GET. Members come
  // from ADDITEMS or FROZENSET.
  const std::string proto = "\x80\x04"s;
  // Text stays text through the memo and DUP. An int fetched with BINGET, a bytes value or a tuple
  // holding text is refused.
  const char* refused = "a mapping key or set member is not text";
  // Only keys are judged. SETITEMS values and list items may be of any type, and SETITEMS without
  // a mark is left to the unpickler.
  const StreamCase cases[] = {
      {"setitem text", proto + "}\x8c\x01kNs."s, ""},
      {"setitem int", proto + "}K\x01Ns."s, refused},
      {"setitem bytes", proto + "}C\x01kNs."s, refused},
      {"setitem tuple of text", proto + "}\x8c\x01k\x85Ns."s, refused},
      {"setitems",
       proto + "}(\x8c\x01"
               "aN\x8c\x01"
               "bNu."s,
       ""},
      {"setitems second key",
       proto + "}(\x8c\x01"
               "aNJ\x00\x00\x00\x80Nu."s,
       refused},
      {"setitems value may be anything",
       proto + "}(\x8c\x01"
               "aK\x01u."s,
       ""},
      {"text through the memo",
       proto + "}\x8c\x01k\x94"
               "0h\x00Ns."s,
       ""},
      {"int through the memo",
       proto + "}K\x07\x94"
               "0h\x00Ns."s,
       refused},
      {"text through dup", proto + "}(\x8c\x01k2u."s, ""},
      {"set of text",
       proto + "\x8f(\x8c\x01"
               "a\x8c\x01"
               "b\x90."s,
       ""},
      {"set of ints", proto + "\x8f(K\x01K\x02\x90."s, refused},
      {"frozenset of floats", proto + "(G@\x04\x00\x00\x00\x00\x00\x00\x91."s, refused},
      {"list items are no keys",
       proto + "](K\x01K\x02"
               "e."s,
       ""},
      {"no mark: the unpickler's error",
       proto + "}\x8c\x01"
               "aNu."s,
       ""},
      {"dict of pairs",
       "(S'a'\nI1\nVb\nI2\n"
       "d."s,
       ""},
      {"dict int key",
       "(I1\nS'a'\n"
       "d."s,
       refused},
      {"protocol 0 keys", "(dp0\nS'a'\np1\nI1\nsg1\nI2\ns."s, ""},
  };
  // The second SETITEMS key and a DICT key are checked like the first, so one non-text key among
  // text keys is enough to refuse the stream.
  for (const StreamCase& c : cases) {
    EXPECT_EQ(pickle_stream_hazard(c.stream), c.hazard) << c.name;
  }
}

}  // namespace
}  // namespace kelvane::history
