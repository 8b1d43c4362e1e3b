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

}  // namespace
}  // namespace kelvane::history
