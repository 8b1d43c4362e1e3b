/*
 * Checks captured_float against the host's float() reading in three ways: fixed texts with exact
 * expected values, including overflow to infinity, underflow to zero and leading zeros; texts that
 * are no number, which must throw ValueError with the host's message; and random decimal texts
 * compared bit for bit with parse_python_float, the general reading.
 */
#include "logs/captured_number.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "common/errors.hpp"
#include "common/float_text.hpp"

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
  // EXPECT_EQ treats -0.0 and 0.0 as equal, so the sign kept for "-0" is checked on its own.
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

// Random number texts in the shapes solvers print, read bit for bit as the host's general
// float() reading reads them (the fast paths must not round differently).
TEST(CapturedFloat, FastPathsRoundAsTheHost) {
  // A fixed seed makes every run try the same 200000 texts.
  std::mt19937_64 rng(11);
  std::uniform_int_distribution<int> digits(0, 20), exponent(-40, 40), coin(0, 3);
  const char* const signs[] = {"", "-", "+", ""};
  for (int n = 0; n < 200000; ++n) {
    std::string text = signs[coin(rng)];
    for (int d = digits(rng); d > 0; --d) text += static_cast<char>('0' + rng() % 10);
    if (coin(rng)) text += '.';
    for (int d = digits(rng); d > 0; --d) text += static_cast<char>('0' + rng() % 10);
    if (coin(rng)) text += (coin(rng) ? "e" : "E") + std::to_string(exponent(rng));
    const auto expected = parse_python_float(text);
    // Texts the general reading refuses, such as a lone sign or point, are skipped here; refusals
    // are checked by the test above.
    if (!expected) continue;
    const double value = captured_float(text);
    // memcmp compares the bits, so a result one unit off in the last place fails.
    ASSERT_EQ(std::memcmp(&value, &*expected, sizeof value), 0) << text;
  }
}

}  // namespace
}  // namespace kelvane::logs
