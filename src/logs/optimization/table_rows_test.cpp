#include "logs/optimization/table_rows.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "common/regex.hpp"

namespace kelvane::logs::optimization {
namespace {

const Regex& ipopt_pattern() {
  static const Regex r(R"(^\s*(\d+)\s+([\d.eE+\-]+)\s+([\d.eE+\-]+)\s+([\d.eE+\-]+))",
                       RegexFlag::kMultiline);
  return r;
}

const Regex& snopt_pattern() {
  static const Regex r(
      R"(^\s+\d+\s+(\d+)\s+\d+\s+[\d.eE+\-]+\s+\d+\s+([\d.eE+\-]+)\s+([\d.eE+\-]+)\s+([\d.eE+\-]+))",
      RegexFlag::kMultiline);
  return r;
}

// The groups of every match, with the place of each group in the text, as the engine finds them.
std::vector<RowGroups> engine_rows(const Regex& regex, std::string_view text) {
  std::vector<RowGroups> rows;
  regex.for_each_match(text, [&](const RegexMatch& m) {
    rows.push_back({m.group(1), m.group(2), m.group(3), m.group(4)});
  });
  return rows;
}

// Same groups at the same places of the text.
void expect_same(const std::vector<RowGroups>& a, const std::vector<RowGroups>& b,
                 const std::string& text) {
  ASSERT_EQ(a.size(), b.size()) << text;
  for (size_t i = 0; i < a.size(); ++i) {
    for (size_t g = 0; g < 4; ++g) {
      EXPECT_EQ(a[i][g].data(), b[i][g].data()) << text;
      EXPECT_EQ(a[i][g].size(), b[i][g].size()) << text;
    }
  }
}

TEST(TableRows, ReadsRowsOfBothTables) {
  const std::string ipopt = "iter objective\n   0  1.5e+01 2.0e-01 3.0e-02  -1.0\n7\n\n 8 9 1";
  const auto rows = ipopt_row_matches(ipopt);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (RowGroups{"0", "1.5e+01", "2.0e-01", "3.0e-02"}));
  EXPECT_EQ(rows[1], (RowGroups{"7", "8", "9", "1"}));
  const std::string snopt = "  3 7 2 1.0E+00 8 1.0E-03 2.0E-02 5.0E+00\nx 1 2 3 4 5 6 7 8\n";
  EXPECT_EQ(snopt_row_matches(snopt), (std::vector<RowGroups>{{"7", "1.0E-03", "2.0E-02", "5.0E+00"}}));
}

// Texts made of the pieces that matter to the patterns, long enough to cross the 32-byte
// blocks of the line-start search.
TEST(TableRows, AgreeWithTheRegexEngineOnGeneratedText) {
  const std::vector<std::string> pieces = {
      "1", "23", "4.5", "-", "e", "E+", ".", " ", "  ", "\t", "\n", "\n", "\r", "\v", "\x1c",
      "\x1f", "\xc2\x85", "\xc2\xa0", "\xc2\xa9", "\xe2\x80\xa8", "x", "(", "12 3.0 4 5\n",
      "   7     2 1.0E+00      8  1.0E-03  2.0E-02  5.0E+00\n"};
  std::mt19937 rng(11);
  size_t ipopt_rows = 0, snopt_rows = 0;
  for (int round = 0; round < 30000; ++round) {
    std::string text;
    const int length = static_cast<int>(rng() % 40);
    for (int i = 0; i < length; ++i) text += pieces[rng() % pieces.size()];
    const std::vector<RowGroups> ipopt = ipopt_row_matches(text);
    const std::vector<RowGroups> snopt = snopt_row_matches(text);
    expect_same(ipopt, engine_rows(ipopt_pattern(), text), text);
    expect_same(snopt, engine_rows(snopt_pattern(), text), text);
    if (HasFailure()) return;
    ipopt_rows += ipopt.size();
    snopt_rows += snopt.size();
  }
  // The generated texts hold many rows of both kinds, not only texts without any.
  EXPECT_GT(ipopt_rows, 10000u);
  EXPECT_GT(snopt_rows, 500u);
}

}  // namespace
}  // namespace kelvane::logs::optimization
