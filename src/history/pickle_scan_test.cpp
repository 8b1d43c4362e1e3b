#include "history/pickle_scan.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kelvane::history {
namespace {

using namespace std::string_literals;

TEST(PickleScan, HonestStreamsPass) {
  // {"a": [1, 2.5, b"xy"]} in protocols 0, 2 and 5 (as the host writes them).
  EXPECT_EQ(pickle_stream_hazard("(dp0\nVa\np1\n(lp2\nI1\naF2.5\nas."), "");
  EXPECT_EQ(pickle_stream_hazard("\x80\x02}q\x00X\x01\x00\x00\x00"
                                 "aq\x01]q\x02(K\x01G@\x04\x00"
                                 "\x00\x00\x00\x00\x00"
                                 "C\x02xyq\x03"
                                 "es."s),
            "");
  EXPECT_EQ(pickle_stream_hazard("\x80\x05\x95\x10\x00\x00\x00\x00\x00\x00\x00}\x94\x8c\x01"
                                 "a\x94"
                                 "\x96\x02\x00\x00\x00\x00\x00\x00\x00xy\x94s."s),
            "");
  // Cut short or malformed: left to the unpickler.
  EXPECT_EQ(pickle_stream_hazard("\x80\x05\x8c"s), "");
  EXPECT_EQ(pickle_stream_hazard("(lp0\nI1"), "");
}

TEST(PickleScan, HugeMemoIndexesAndOverrunningCountsAreHazards) {
  EXPECT_EQ(pickle_stream_hazard("\x80\x02]r\xff\xff\xff\x7f."s),
            "a memo index is larger than the stream");
  EXPECT_EQ(pickle_stream_hazard("(lp99999999\n."), "a memo index is larger than the stream");
  EXPECT_EQ(pickle_stream_hazard("(lp99999999999999999999999\n."),
            "a memo index is larger than the stream");
  EXPECT_EQ(pickle_stream_hazard("\x80\x05\x96\x00\x00\x00\x00\x02\x00\x00\x00."s),
            "counted data runs past the end of the stream");
  EXPECT_EQ(pickle_stream_hazard("\x80\x05\x8b\xff\xff\xff\x7f."s),
            "counted data runs past the end of the stream");
  EXPECT_EQ(pickle_stream_hazard("\x80\x05\xff."s), "it holds an unknown opcode");
  // Bytes after STOP are never read.
  EXPECT_EQ(pickle_stream_hazard("N.\xff"s), "");
}

std::string repeated(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

struct NestingCase {
  const char* name;
  std::string stream;
  bool hazard;
};

// Tuples nested 101 levels are refused however the stream builds them; 100 levels, wide
// tuples and deep lists (which hashing never enters) pass.
TEST(PickleScan, TuplesNestedBeyondTheBoundAreHazards) {
  const std::string proto = "\x80\x04"s;
  const NestingCase cases[] = {
      {"tuple1 chain", proto + "}" + ")" + repeated("\x85", 100) + "Ns.", true},
      {"tuple1 chain at the bound", proto + "}" + ")" + repeated("\x85", 99) + "Ns.", false},
      {"marked tuples", "(dp0\n" + repeated("(", 101) + repeated("t", 101) + "Ns.", true},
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
  for (const NestingCase& c : cases) {
    EXPECT_EQ(pickle_stream_hazard(c.stream),
              c.hazard ? "a tuple is nested too deeply" : std::string())
        << c.name;
  }
}

TEST(PickleScan, MemoLinesMustBeDecimalDigits) {
  EXPECT_EQ(pickle_stream_hazard("N p 1\n."s), "it holds an unknown opcode");
  EXPECT_EQ(pickle_stream_hazard("Np+1\n."s), "a memo index is not written in decimal digits");
  EXPECT_EQ(pickle_stream_hazard("Np1_0\n."s), "a memo index is not written in decimal digits");
  EXPECT_EQ(pickle_stream_hazard("Np0\n0g 0\n."s), "a memo index is not written in decimal digits");
  EXPECT_EQ(pickle_stream_hazard("Np0\n0g0\n."s), "");
}

// Streams the unpickler refuses on its own are handed on, not judged here.
TEST(PickleScan, StackErrorsAreLeftToTheUnpickler) {
  EXPECT_EQ(pickle_stream_hazard("t."s), "");              // no mark
  EXPECT_EQ(pickle_stream_hazard("\x80\x04\x85."s), "");   // tuple1 of nothing
  EXPECT_EQ(pickle_stream_hazard("\x80\x04h\x03."s), "");  // memo entry missing
  EXPECT_EQ(pickle_stream_hazard("(0."s), "");             // POP of a mark
}

}  // namespace
}  // namespace kelvane::history
