#include "common/interrupt.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace kelvane {
namespace {

int checks = 0;

TEST(InterruptPacer, PassesShorterThanTheIntervalInARowStillLookAtTheSignals) {
  // Six passes of 60 ms each, one pacer each: the interval runs on from pass to pass, so
  // the 360 ms hold at least three checks.
  checks = 0;
  set_interrupt_check([] { ++checks; });
  for (int pass = 0; pass < 6; ++pass) {
    InterruptPacer pacer;
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    pacer.advance(InterruptPacer::kBytesPerClockRead);
  }
  set_interrupt_check(nullptr);
  EXPECT_GE(checks, 3);
}

TEST(InterruptPacer, ChecksNoMoreOftenThanTheInterval) {
  checks = 0;
  set_interrupt_check([] { ++checks; });
  const auto start = std::chrono::steady_clock::now();
  InterruptPacer pacer;
  while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(450)) {
    pacer.advance(InterruptPacer::kBytesPerClockRead);
  }
  set_interrupt_check(nullptr);
  EXPECT_GE(checks, 2);
  EXPECT_LE(checks, 5);
}

}  // namespace
}  // namespace kelvane
