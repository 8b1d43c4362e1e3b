/*
 * Tests parse_simulation_log on hand-written logs and on random ones. For the random part,
 * random_log builds the text. spans_by_line_starts and spans_by_regex then put the line matchers
 * and the regex patterns into one shape, each match as its group texts followed by its end offset,
 * so ASSERT_EQ compares them directly. run folds a parse into an Outcome, so the fast parser and
 * parse_simulation_log_by_patterns are compared on both their results and their error messages.
 */
#include "logs/flow/simulation_log.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/errors.hpp"
#include "logs/flow/line_matchers.hpp"

namespace kelvane::logs::flow {
namespace {

using Values = std::vector<double>;

TEST(ParseSimulationLog, EmptyLogGivesAnEmptyResult) {
  const SimulationLog log = parse_simulation_log("");
  EXPECT_EQ(log, SimulationLog{});
  // Lines that none of the coefficient, residual or primal-run patterns match leave the result
  // equal to a default-constructed SimulationLog.
  EXPECT_EQ(parse_simulation_log("Time = 1\nsmoothSolver: Solving for Ux\n"), SimulationLog{});
}

TEST(ParseSimulationLog, ReadsTheSeries) {
  const std::string text =
      "Running Primal Solver 001\n"
      "CD: 0.5 Mean: 0.4 std: 0.01 slope: -2e-07\n"
      "CL: 0.3\n"
      "\n"
      "CM: 0.05 Mean: 0.04\n"
      "U0 initRes: 1e-3\n"
      "U0 initRes: 5e-4\n"
      "p_rgh initRes: 0.1\n"
      "  p initRes: 0.2\n"
      "nuTilda initRes: 2e-2\n"
      "CD: 0.6 std: 0.02\n"
      "Running Primal Solver 002\n";
  const SimulationLog log = parse_simulation_log(text);
  EXPECT_EQ(log.coefficients[0].values, (Values{0.5, 0.6}));
  // The time-operation value is the first labelled number after the coefficient, whatever its
  // label: "Mean: 0.4" on the first CD line, "std: 0.02" on the second.
  EXPECT_EQ(log.coefficients[0].time_op, (Values{0.4, 0.02}));
  // "CL: 0.3" runs over the blank line into "CM: 0.05" as its time-operation value.
  EXPECT_EQ(log.coefficients[1].values, (Values{0.3}));
  EXPECT_EQ(log.coefficients[1].time_op, (Values{0.05}));
  // CM is still read from its own line even though CL's match took its value, because each
  // coefficient is matched on its own.
  EXPECT_EQ(log.coefficients[2].values, (Values{0.05}));
  EXPECT_EQ(log.coefficients[2].time_op, (Values{0.04}));
  EXPECT_EQ(log.cd_stddev, 0.01);  // the second CD line's std is its time-operation value
  // The slope comes from the first CD line. No CL line carries a std, so cl_stddev stays empty.
  EXPECT_EQ(log.cd_slope, -2e-07);
  EXPECT_EQ(log.cl_stddev, std::nullopt);
  // Both U0 lines are kept, in log order.
  EXPECT_EQ(log.init_res[0], (Values{1e-3, 5e-4}));
  // The p_rgh line and the indented p line leave init_res[4] empty.
  EXPECT_TRUE(log.init_res[4].empty());
  EXPECT_EQ(log.init_res[5], (Values{2e-2}));
  EXPECT_FALSE(log.has_nan_inf);
  EXPECT_EQ(log.n_primal_runs, 2u);
}

TEST(ParseSimulationLog, DivergedValuesAreFlaggedNotRead) {
  // A sign in front of "nan" or "inf" is not taken as a number. So "CD: -nan" and the residual
  // line add no value, and CL's "-inf" time-operation value is dropped while its 0.1 stays.
  const SimulationLog log = parse_simulation_log("CD: -nan\np initRes: -nan\nCL: 0.1 Mean: -inf\n");
  EXPECT_TRUE(log.coefficients[0].values.empty());
  EXPECT_TRUE(log.init_res[4].empty());
  EXPECT_EQ(log.coefficients[1].values, (Values{0.1}));
  EXPECT_TRUE(log.coefficients[1].time_op.empty());
  EXPECT_TRUE(log.has_nan_inf);
  // The word test ignores case and needs a non-word byte or the end of the text on both sides.
  for (const char* text : {"NaN", "x nan, y", "-inf"}) {
    EXPECT_TRUE(parse_simulation_log(text).has_nan_inf) << text;
  }
  // These do not count: a longer word, or an underscore in front, which is a word character.
  for (const char* text : {"Infinity", "info", "x_nan"}) {
    EXPECT_FALSE(parse_simulation_log(text).has_nan_inf) << text;
  }
}

// Both parsers must throw ValueError naming the same bad token: the one the patterns reach first
// in their fixed order, not the first one in the text.
TEST(ParseSimulationLog, ReportsTheFirstBadNumberInPatternOrder) {
  const struct {
    const char* text;
    const char* bad;
  } cases[] = {
      // A residual comes last whatever its place in the log.
      {"p initRes: 1e\nCM: 2 x: 1.2.3\n", "1.2.3"},
      // Instantaneous values of all three coefficients before any time-operation value.
      {"CD: 1 Mean: 1.2.3\nCM: -\n", "-"},
      // CM's standard deviation is never read.
      {"CM: 1 Mean: 2 std: 1.2.3\nCL: 1 Mean: 2 std: 3 slope: 1e\n", "1e"},
  };
  for (const auto& c : cases) {
    for (auto parse : {parse_simulation_log, parse_simulation_log_by_patterns}) {
      try {
        parse(c.text);
        ADD_FAILURE() << "no error for " << c.text;
      } catch (const ValueError& e) {
        EXPECT_EQ(std::string(e.what()),
                  std::string("could not convert string to float: '") + c.bad + "'");
      }
    }
  }
}

// Random logs assembled from the awkward pieces of solver output: coefficient and residual
// lines split across line ends, indented, with missing or unlabelled groups, exponents,
// signs, "nan" words and stray bytes.
std::string random_log(std::mt19937& rng) {
  using Choices = std::vector<std::string>;
  static const Choices indents = {"", "", "", " ", "\t"};
  static const Choices heads = {"CD", "CL", "CM", "CD", "CL",    "CDx",     "C",  "U0", "U1", "U2",
                                "U3", "he", "p",  "p",  "p_rgh", "nuTilda", "nu", "x",  ""};
  // Heads take either a coefficient colon or an initRes label, with line breaks and vertical white
  // space inside it, so the coefficient and residual patterns each meet the other's lines.
  static const Choices after_heads = {
      ":",          ":",        " initRes:",    " initRes:", "\n initRes:",
      " initRes :", "initRes:", " \v initRes:", ""};
  static const Choices blanks = {"",     "",   " ",    " ",    "  ",   "\n",       "\t",
                                 "\n\n", "\f", " \n ", "\x1d", "\x1f", "\xc2\x85", "\xc2\xa0"};
  static const Choices numbers = {
      "0.5", "-2e-07", "1e",   "1E+3",     "-",     "+",      ".",    "1.2.3", "7", "nan", "-nan",
      "NaN", "inf",    "-INF", "Infinity", "1e-5x", "1.5nan", "2iNf", "-in",   "",  "e",   "3na"};
  static const Choices labels = {"Mean", "std",  "slope",    "std",     "slope", "x_1",
                                 "",     "std ", "\xc3\xa9", "initRes", "CL"};
  static const Choices colons = {":", ":", ":", "", " :"};
  static const Choices junk = {"Running Primal Solver 3",
                               "Running Primal Solver\n12",
                               "x_nan",
                               "info",
                               "nan,",
                               "\xc3\xa9",
                               "\r",
                               "Time = 1"};
  static const Choices joins = {"\n", "\n", "\n", "", "\n\n", " "};
  // Picks one entry uniformly. Every list here is non-empty, which size() - 1 needs.
  auto one = [&](const Choices& c) {
    return c[std::uniform_int_distribution<size_t>(0, c.size() - 1)(rng)];
  };
  // Up to eight pieces, each with up to three labelled pairs; about one piece in ten is a junk
  // line.
  std::uniform_int_distribution<int> lines(0, 8), pairs(0, 3), percent(0, 99);
  std::string text;
  for (int n = lines(rng); n > 0; --n) {
    if (percent(rng) < 10) {
      text += one(junk);
    } else {
      text += one(indents) + one(heads) + one(after_heads) + one(blanks) + one(numbers);
      for (int k = pairs(rng); k > 0; --k) {
        text += one(blanks) + one(labels) + one(colons) + one(blanks) + one(numbers);
      }
    }
    // A join may be empty or a space, so pieces also run together on one line.
    text += one(joins);
  }
  return text;
}

struct Outcome {
  std::optional<SimulationLog> log;
  std::string error;
};

// Only ValueError becomes an error string; any other exception escapes and fails the test.
Outcome run(SimulationLog (*parse)(std::string_view), const std::string& text) {
  try {
    return {parse(text), ""};
  } catch (const ValueError& e) {
    return {std::nullopt, e.what()};
  }
}

// Group spans of every match, as the regex engine and as the line matchers find them.
using Spans = std::vector<std::vector<std::string>>;

// Tries a match at offset 0 and after each '\n', skipping starts inside the previous match so
// matches never overlap. For "CD: 1\nCD: 2\n" the starts are 0 and 6, and the loop stops at 12,
// the size; a match from 0 ending at 9 would skip start 6.
template <typename Match>
Spans spans_by_line_starts(const std::string& text, Match match) {
  Spans spans;
  size_t free = 0;
  for (size_t p = 0; p < text.size();
       p = text.find('\n', p) == std::string::npos ? text.size() : text.find('\n', p) + 1) {
    if (p < free) continue;
    if (auto m = match(p)) {
      spans.push_back(m->first);
      free = m->second;
    }
  }
  return spans;
}

Spans spans_by_regex(const Regex& regex, const std::string& text) {
  Spans spans;
  regex.for_each_match(text, [&](const RegexMatch& m) {
    std::vector<std::string> groups;
    // Groups 1 to group_count, then the end offset: the same layout the line-matcher lambdas
    // build.
    for (size_t g = 1; g <= regex.group_count(); ++g) groups.emplace_back(m.group(g));
    groups.push_back(std::to_string(m.end()));
    spans.push_back(groups);
  });
  return spans;
}

TEST(ParseSimulationLog, LineMatchersFindExactlyWhatThePatternsFind) {
  // A fixed seed makes every failing text reproducible. ASSERT stops at the first mismatch and
  // prints that text.
  std::mt19937 rng(20240611);
  for (int i = 0; i < 30000; ++i) {
    const std::string text = random_log(rng);
    for (size_t k = 0; k < kCoefficients.size(); ++k) {
      const Spans by_lines = spans_by_line_starts(text, [&](size_t p) {
        auto m = match_coefficient_line(text, p, kCoefficients[k]);
        using R = std::optional<std::pair<std::vector<std::string>, size_t>>;
        if (!m) return R();
        return R({{std::string(m->value), std::string(m->time_op), std::string(m->stddev),
                   std::string(m->slope), std::to_string(m->end)},
                  m->end});
      });
      ASSERT_EQ(by_lines, spans_by_regex(coefficient_pattern(k), text)) << text;
    }
    for (size_t f = 0; f < kResidualFields.size(); ++f) {
      const Spans by_lines = spans_by_line_starts(text, [&](size_t p) {
        auto m = match_residual_line(text, p, kResidualFields[f]);
        using R = std::optional<std::pair<std::vector<std::string>, size_t>>;
        if (!m) return R();
        return R({{std::string(m->value), std::to_string(m->end)}, m->end});
      });
      ASSERT_EQ(by_lines, spans_by_regex(initial_residual_pattern(f), text)) << text;
    }
    // Beyond the single matches, the two whole parsers must agree on the error text and, when
    // there is none, on the result.
    const Outcome fast = run(parse_simulation_log, text);
    const Outcome reference = run(parse_simulation_log_by_patterns, text);
    ASSERT_EQ(fast.error, reference.error) << text;
    ASSERT_EQ(fast.log, reference.log) << text;
  }
}

}  // namespace
}  // namespace kelvane::logs::flow
