#include "logs/paced_search.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "logs/non_finite_scan.hpp"
#include "logs/optimization/literal_search.hpp"

namespace kelvane::logs {
namespace {

using optimization::find_either;
using optimization::find_literal;

constexpr size_t kW = kPacedWindowBytes;

// Three windows of filler with `word` written at `at`.
std::string text_with(std::string_view word, size_t at, char filler = '.') {
  std::string text(3 * kW, filler);
  text.replace(at, word.size(), word);
  return text;
}

class AcrossWindowEnds : public testing::TestWithParam<size_t> {};

// Places just before, on and after the end of the first window, and the end of the second.
INSTANTIATE_TEST_SUITE_P(Places, AcrossWindowEnds,
                         testing::Values(kW - 7, kW - 3, kW - 1, kW, kW + 1, 2 * kW - 2,
                                         3 * kW - 6));

TEST_P(AcrossWindowEnds, LiteralsAreFoundWhereTheyBegin) {
  const size_t at = GetParam();
  const std::string text = text_with("inf_pr", at);
  EXPECT_EQ(find_literal(text, "inf_pr"), at);
  EXPECT_EQ(find_literal(text, "inf_pr", at), at);
  EXPECT_EQ(find_literal(text, "inf_pr", at + 1), std::string_view::npos);
  EXPECT_EQ(find_either(text, "inf_pr", "Itns"), at);
  EXPECT_EQ(find_either(text, "Itns", "inf_pr"), at);
}

TEST_P(AcrossWindowEnds, TheLongerOfTwoNeedlesStillComesFirst) {
  // The longer needle crosses the end of a window and the shorter one begins just after it:
  // the first place wins.
  const size_t at = GetParam();
  std::string text = text_with("inf_pr", at);
  if (at + 8 + 4 <= text.size()) text.replace(at + 8, 4, "Itns");
  EXPECT_EQ(find_either(text, "inf_pr", "Itns"), at);
}

TEST_P(AcrossWindowEnds, NonFiniteWordsAreJudgedWithTheirNeighbours) {
  const size_t at = GetParam();
  // A word character right after the letters: no match there, the next lone word counts.
  std::string text = text_with(" nanx ", at);
  EXPECT_EQ(find_non_finite_word(text), std::string_view::npos);
  if (at + 20 <= text.size()) {
    text.replace(at + 10, 5, " Inf ");
    EXPECT_EQ(find_non_finite_word(text), at + 11);
  }
  EXPECT_EQ(find_non_finite_word(text_with(" nan ", at)), at + 1);
  EXPECT_EQ(find_non_finite_word(text_with("_inf ", at)), std::string_view::npos);
}

TEST_P(AcrossWindowEnds, TheLastPlaceIsFoundFromTheEnd) {
  const size_t at = GetParam();
  std::string text = text_with("KSP", at);
  text.replace(5, 3, "KSP");
  EXPECT_EQ(find_last_paced(text, "KSP", text.size(), [](size_t) { return true; }), at);
  // Places that are refused are passed over, back to the one before.
  EXPECT_EQ(find_last_paced(text, "KSP", text.size(), [&](size_t p) { return p != at; }), 5u);
}

// Counts the checks of the host's signals while it is installed.
class CountedChecks {
 public:
  CountedChecks() {
    count = 0;
    set_interrupt_check([] { ++count; });
  }
  ~CountedChecks() { set_interrupt_check(nullptr); }
  static inline int count = 0;
};

TEST(PacedSearch, ABackwardSearchAmongCandidatesOnEveryLineLooksAtTheSignals) {
  // The literal stands everywhere and every place is refused: the search passes over eight
  // windows of candidates, with a slow refusal in each.
  std::string text;
  while (text.size() < 8 * kW) text += "KSP\n";
  size_t window = text.size() / kW + 1;
  CountedChecks checks;
  const size_t found = find_last_paced(text, "KSP", text.size(), [&](size_t pos) {
    if (pos / kW != window) {
      window = pos / kW;
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
    return false;
  });
  EXPECT_EQ(found, std::string_view::npos);
  EXPECT_GE(CountedChecks::count, 3);
}

}  // namespace
}  // namespace kelvane::logs
