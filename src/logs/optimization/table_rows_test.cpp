#include "logs/optimization/table_rows.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "logs/optimization/reference_scans.hpp"

namespace kelvane::logs::optimization {
namespace {

TEST(TableRows, ReadsRowsOfBothTables) {
  const std::string ipopt = "iter objective\n   0  1.5e+01 2.0e-01 3.0e-02  -1.0\n7\n\n 8 9 1";
  const auto rows = ipopt_row_matches(ipopt);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (RowGroups{"0", "1.5e+01", "2.0e-01", "3.0e-02"}));
  EXPECT_EQ(rows[1], (RowGroups{"7", "8", "9", "1"}));
  const std::string snopt = "  3 7 2 1.0E+00 8 1.0E-03 2.0E-02 5.0E+00\nx 1 2 3 4 5 6 7 8\n";
  EXPECT_EQ(snopt_row_matches(snopt),
            (std::vector<RowGroups>{{"7", "1.0E-03", "2.0E-02", "5.0E+00"}}));
}

// IPOPT marks the rows of its restoration phase with an "r" right after the iteration
// number; such a row is that iteration. Lines IPOPT 3.11 printed for an infeasible problem.
TEST(TableRows, ReadsRestorationRowsAsTheirIteration) {
  const std::string ipopt =
      "iter    objective    inf_pr   inf_du lg(mu)  ||d||  lg(rg) alpha_du alpha_pr  ls\n"
      "  11  4.9321911e-01 3.50e+00 1.65e+09  -5.9 1.12e+02    -  1.00e+00 3.93e-05f  1\n"
      "  12r 4.9321911e-01 3.50e+00 1.00e+03   0.5 0.00e+00    -  0.00e+00 2.60e-07R 21\n"
      "  86r 1.7573593e+00 1.59e+00 8.86e-06  -9.0 3.21e-08    -  1.00e+00 1.00e+00h  1\n";
  EXPECT_EQ(ipopt_row_matches(ipopt), (std::vector<RowGroups>{
                                          {"11", "4.9321911e-01", "3.50e+00", "1.65e+09"},
                                          {"12", "4.9321911e-01", "3.50e+00", "1.00e+03"},
                                          {"86", "1.7573593e+00", "1.59e+00", "8.86e-06"}}));
  // Only one lower-case r, directly after the number, marks a row.
  for (const char* other : {"12rr 1 2 3\n", "12 r 1 2 3\n", "12R 1 2 3\n", "r12 1 2 3\n",
                            "12r1 2 3\n", "1r2 3 4 5\n"}) {
    EXPECT_TRUE(ipopt_row_matches(other).empty()) << other;
    EXPECT_TRUE(rows_by_pattern(ipopt_row_pattern(), other).empty()) << other;
  }
  EXPECT_EQ(ipopt_row_matches("12r\n 1 2 3"), (std::vector<RowGroups>{{"12", "1", "2", "3"}}));
  EXPECT_TRUE(same_rows(ipopt_row_matches(ipopt), rows_by_pattern(ipopt_row_pattern(), ipopt)));
}

// A diverged value ("-nan", "nan", "-inf") in any numeric column makes the line no row; the
// rows around it stay.
TEST(TableRows, ARowWithANonFiniteValueIsNoRow) {
  for (const char* bad : {"-nan", "nan", "-inf", "-NaN", "+Inf"}) {
    for (int column = 0; column < 3; ++column) {
      std::string ipopt_values[3] = {"1.0e+00", "2.0e-01", "3.0e-02"};
      std::string snopt_values[3] = {"1.0E-03", "2.0E-02", "5.0E+00"};
      ipopt_values[column] = bad;
      snopt_values[column] = bad;
      const std::string ipopt = "   1  1.0 2.0 3.0\n   2  " + ipopt_values[0] + " " +
                                ipopt_values[1] + " " + ipopt_values[2] + "\n   3  4.0 5.0 6.0\n";
      const std::string snopt =
          "   6     1     2  1.0E+00  8  1.0 2.0 3.0\n   7     2     3  1.0E+00  8  " +
          snopt_values[0] + "  " + snopt_values[1] + "  " + snopt_values[2] + "\n";
      const std::vector<RowGroups> ipopt_rows = ipopt_row_matches(ipopt);
      EXPECT_EQ(ipopt_rows,
                (std::vector<RowGroups>{{"1", "1.0", "2.0", "3.0"}, {"3", "4.0", "5.0", "6.0"}}))
          << bad << " in column " << column;
      EXPECT_EQ(snopt_row_matches(snopt), (std::vector<RowGroups>{{"1", "1.0", "2.0", "3.0"}}))
          << bad << " in column " << column;
      EXPECT_TRUE(same_rows(ipopt_rows, rows_by_pattern(ipopt_row_pattern(), ipopt)));
    }
  }
}

// Texts made of the pieces that matter to the patterns, long enough to cross the 32-byte
// blocks of the line-start search.
TEST(TableRows, AgreeWithTheRegexEngineOnGeneratedText) {
  const std::vector<std::string> pieces = {
      "1",
      "23",
      "4.5",
      "-",
      "e",
      "E+",
      ".",
      " ",
      "  ",
      "\t",
      "\n",
      "\n",
      "\r",
      "\v",
      "\x1c",
      "\x1f",
      "\xc2\x85",
      "\xc2\xa0",
      "\xc2\xa9",
      "\xe2\x80\xa8",
      "x",
      "r",
      "R",
      "(",
      "nan",
      "-NaN",
      "inF",
      "-inf",
      "12 3.0 4 5\n",
      "  65r 1.7573607e+00 1.59e+00 3.36e-03\n",
      "   7     2 1.0E+00      8  1.0E-03  2.0E-02  5.0E+00\n",
      "  3 7 2 1.0E+00 8 1.0E-03 2.0E-02 5.0E+00\n",
      "  3 7 2 1.0E+00 8 1.0E-03 2.0E-02 -nan\n",
  };
  std::mt19937 rng(11);
  size_t ipopt_rows = 0, snopt_rows = 0;
  for (int round = 0; round < 30000; ++round) {
    std::string text;
    const int length = static_cast<int>(rng() % 40);
    for (int i = 0; i < length; ++i) text += pieces[rng() % pieces.size()];
    const std::vector<RowGroups> ipopt = ipopt_row_matches(text);
    const std::vector<RowGroups> snopt = snopt_row_matches(text);
    ASSERT_TRUE(same_rows(ipopt, rows_by_pattern(ipopt_row_pattern(), text))) << text;
    ASSERT_TRUE(same_rows(snopt, rows_by_pattern(snopt_row_pattern(), text))) << text;
    ipopt_rows += ipopt.size();
    snopt_rows += snopt.size();
  }
  // The generated texts hold many rows of both kinds, not only texts without any.
  EXPECT_GT(ipopt_rows, 10000u);
  EXPECT_GT(snopt_rows, 500u);
}

}  // namespace
}  // namespace kelvane::logs::optimization
