#include "logs/captured_number.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "common/errors.hpp"

namespace kelvane::logs {
namespace {

TEST(CapturedFloat, ReadsNumbersAsTheHostDoes) {
  const struct {
    const char* text;
    double value;
  } cases[] = {
      {"0.5", 0.5},
      {"-2e-07", -2e-07},
      {"+1.5", 1.5},
      {"1.", 1.0},
      {".5", 0.5},
      {"1E+3", 1000.0},
      {"1.66533e-14", 1.66533e-14},
      {"1e999", HUGE_VAL},
      {"-1e999", -HUGE_VAL},
      {"1e-999", 0.0},
      {"007", 7.0},
  };
  for (const auto& c : cases) EXPECT_EQ(captured_float(c.text), c.value) << c.text;
  EXPECT_TRUE(std::signbit(captured_float("-0")));
}

TEST(CapturedFloat, RejectsTextsThatAreNoNumber) {
  for (const char* text : {"1.2.3", "-", "+", ".", "1e", "1e+", "e5", "--1", "+-1", "1-", ""}) {
    try {
      captured_float(text);
      ADD_FAILURE() << "no error for " << text;
    } catch (const ValueError& e) {
      EXPECT_EQ(std::string(e.what()),
                std::string("could not convert string to float: '") + text + "'");
    }
  }
}

}  // namespace
}  // namespace kelvane::logs
