/*
 * Checks the scan stage case by case: which optimiser a text is taken for, the NaN/Inf flag, the
 * exit status and where it starts, the IPOPT and SNOPT rows, the SLSQP history rows and the
 * history path. Each table-driven case streams its input into the failure message, so a failing
 * case names itself. The file tests write a log, and a history file where needed, into the
 * fixture's temporary directory dir_, then run scan_optimization_log to check where rows come from
 * and which OsError a bad path gives.
 */
#include "logs/optimization/optimization_scan.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/errors.hpp"
#include "common/test_support.hpp"

namespace kelvane::logs::optimization {
namespace {

using Rows = std::vector<OptimizationIteration>;

// The rules are tried in order: an IPOPT header anywhere wins, then a SNOPT header, then the SLSQP
// marker. Header words may be split by any whitespace, tabs and line feeds included. The IPOPT
// header needs all four words, so "iter objective inf_pr" alone is unknown. An "inf_pr" before the
// SNOPT header, with no IPOPT header, does not hide that header.
TEST(OptimizationScan, RecognisesTheOptimiserByItsFirstMatchingRule) {
  struct Case {
    std::string text;
    Optimizer expected;
  };
  for (const Case& c : std::vector<Case>{
           {"pyOptSparse_SLSQP\niter    objective    inf_pr   inf_du\n", Optimizer::kIpopt},
           {"iter\nobjective\tinf_pr inf_du", Optimizer::kIpopt},
           {"pyOptSparse_SLSQP\n Itns Major Minor Step\n", Optimizer::kSnopt},
           {"Optimization Problem -- pyOptSparse_SLSQP|0\n", Optimizer::kSlsqp},
           // An IPOPT header after a SNOPT one, also after the exit line, still wins.
           {" Itns Major Minor Step\nEXIT: x\niter objective inf_pr inf_du\n", Optimizer::kIpopt},
           {" Itns Major Minor Step\ninf_pr EXIT: x\n", Optimizer::kSnopt},
           {"inf_pr\n Itns Major Minor Step\n", Optimizer::kSnopt},
           {"iter objective inf_pr\n", Optimizer::kUnknown},
           {"", Optimizer::kUnknown}}) {
    EXPECT_EQ(scan_optimization_text(c.text).optimizer, c.expected) << c.text;
  }
}

// The flag ignores case and needs whole words: a leading minus still counts, while "inf_pr",
// "x_nan" and words that only begin with nan or inf do not.
TEST(OptimizationScan, FlagsNanAndInfOnlyAsWholeWords) {
  struct Case {
    std::string text;
    bool expected;
  };
  for (const Case& c : std::vector<Case>{{"p = NaN", true},
                                         {"x -inf y", true},
                                         {"INF", true},
                                         {"inf_pr nanometre information Infinite", false},
                                         {"x_nan", false},
                                         {"", false}}) {
    EXPECT_EQ(scan_optimization_text(c.text).has_nan_inf, c.expected) << c.text;
  }
}

// Offsets traced: in the first case the SNOPT line is 29 bytes with its line feed, so "EXIT:"
// starts at 29. In the last case "EXIT:" sits at byte 7 inside the SNOPT line and the exit pattern
// takes "3 -- c". With "EXIT:   " at the end, the status is the one space left after \s*, stripped
// to empty.
TEST(OptimizationScan, FindsTheExitStatusAndWhereTheExitReportStarts) {
  struct Case {
    std::string text;
    std::optional<std::string> status;
    std::optional<size_t> start;
  };
  for (const Case& c : std::vector<Case>{
           // An exit line anywhere wins over an earlier SNOPT exit line.
           {"  SNOPTC EXIT  0 -- finished\nEXIT: Optimal Solution Found.\n",
            "Optimal Solution Found.", 29},
           // The SNOPT status is the text after the hyphens; the cut is at the S.
           {"a\n   SNOPTC EXIT   0 --   finished successfully  \n", "finished successfully", 5},
           // "\s*" crosses line ends, so the status may stand on a later line.
           {"EXIT:\n\n   Converged  \nEXIT: second", "Converged", 0},
           // Only spaces up to the end of the text: an empty status, no SNOPT search.
           {"SNOPTC EXIT 0 -- x\nEXIT:   ", "", 19},
           {"SNOPTC EXIT 0 --\n\n  done", "done", 0},
           {"EXIT without colon", std::nullopt, std::nullopt},
           // An "EXIT:" followed only by line feeds is no exit line.
           {"SNOPTC EXIT 1 -- a\nSNOPTC EXIT 2 -- b\nEXIT:\n\n", "a", 0},
           // The exit line inside a SNOPT one wins.
           {"SNOPTC EXIT: 3 -- c\nSNOPTC EXIT 4 -- d\n", "3 -- c", 7}}) {
    const OptimizationLogScan scan = scan_optimization_text(c.text);
    EXPECT_EQ(scan.exit_status, c.status) << c.text;
    EXPECT_EQ(scan.exit_start, c.start) << c.text;
  }
}

// Columns 1 to 3 are objective, inf_pr and inf_du, and the lg(mu) column is not read. The third
// row shows that one row's tokens may be split over blank lines.
TEST(OptimizationScan, ReadsIpoptRowsIncludingRowsSpanningLines) {
  const std::string text =
      "iter    objective    inf_pr   inf_du lg(mu)\n"
      "   0  1.0000000e+01 2.00e-01 3.00e+00  -1.0\n"
      "   1  9.5000000e+00 1.00e-02 5.00e-01  -1.0\n"
      "2\n\n  8.0 1e-3 2.5E-4\n";
  EXPECT_EQ(scan_optimization_text(text).opt_iters,
            (Rows{{0, 10.0, 0.2, 3.0}, {1, 9.5, 0.01, 0.5}, {2, 8.0, 1e-3, 2.5e-4}}));
}

// FAIL() is reached only when the scan does not throw; the message quotes the token that failed.
TEST(OptimizationScan, AnIpoptRowWithALoneSignFailsTheScan) {
  const std::string text = "iter objective inf_pr inf_du\n 0 1.0 2.0 3.0\n 1 1.0 - 3.0\n";
  try {
    scan_optimization_text(text);
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "could not convert string to float: '-'");
  }
}

// The iteration is the Major column (7, not Itns 3) and the objective is the MeritFunction column,
// 5.0. The row with a bracketed Feasible value gives no row.
TEST(OptimizationScan, ReadsSnoptMajorRowsInObjectiveFeasibilityOptimalityOrder) {
  const std::string text =
      "   Itns Major Minor    Step   nCon Feasible  Optimal  MeritFunction\n"
      "      3     7     2 1.0E+00      8  1.0E-03  2.0E-02  5.0000000E+00\n"
      "\n  12 8 1 5.0E-01 9 (1.0E-04) 1.0E-05 4.5\n";  // a bracketed value is no row
  EXPECT_EQ(scan_optimization_text(text).opt_iters, (Rows{{7, 5.0, 1e-3, 2e-2}}));
}

// D and d exponents become E and e before conversion, so 0.1234567D+01 gives 1.234567 and -5.d-1
// gives -0.5. The fifth line has no exponent, so the pattern skips it.
TEST(OptimizationScan, ReadsSlsqpHistoryObjectivesWithAnyExponentLetter) {
  const std::string text =
      "ITER = 1 OBJ = 0.1234567D+01\n"
      "ITER=2   OBJ=-5.d-1\n"
      "ITER = 3 OBJ = 2E0\n"
      "ITER = 4 OBJ = 1.5e+00\n"
      "ITER = 5 OBJ = 1.5\n";
  EXPECT_EQ(parse_slsqp_history(text),
            (Rows{{1, 1.234567, {}, {}}, {2, -0.5, {}, {}}, {3, 2.0, {}, {}}, {4, 1.5, {}, {}}}));
}

TEST(OptimizationScan, HistoryPathIsBesideTheLog) {
  struct Case {
    std::string log;
    std::string expected;
  };
  for (const Case& c : std::vector<Case>{{"log.txt", "opt_SLSQP.txt"},
                                         {"run/log.txt", "run/opt_SLSQP.txt"},
                                         {"run//log.txt", "run/opt_SLSQP.txt"},
                                         {"/log.txt", "/opt_SLSQP.txt"},
                                         {"//log.txt", "//opt_SLSQP.txt"},
                                         {"/a/b/", "/a/b/opt_SLSQP.txt"}}) {
    EXPECT_EQ(slsqp_history_path(c.log), c.expected) << c.log;
  }
}

// The file is written in binary, so CR LF pairs reach the reader unchanged; the temporary stream
// flushes and closes at the end of the statement.
class OptimizationScanFiles : public TempDirTest {
 protected:
  std::string write(const std::string& name, const std::string& text) {
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
};

// The ITER line in the log is never read as a row. Before the history file exists the rows are
// empty; afterwards they come from that file alone, and the log's CR LF is folded to LF in
// content.
TEST_F(OptimizationScanFiles, SlsqpRowsComeFromTheHistoryFileBesideTheLog) {
  const std::string log = write("log.txt", "pyOptSparse_SLSQP\r\nITER = 9 OBJ = 1.0E+00\r\n");
  EXPECT_TRUE(scan_optimization_log(log).opt_iters.empty());
  write("opt_SLSQP.txt", "ITER = 0 OBJ = 2.0D+00\r\nITER = 1 OBJ = 1.5D+00\n");
  const OptimizationLogScan scan = scan_optimization_log(log);
  EXPECT_EQ(scan.content, "pyOptSparse_SLSQP\nITER = 9 OBJ = 1.0E+00\n");
  EXPECT_EQ(scan.opt_iters, (Rows{{0, 2.0, {}, {}}, {1, 1.5, {}, {}}}));
}

// A directory at the history path is not a regular file, so it is skipped without an error.
TEST_F(OptimizationScanFiles, AHistoryPathThatIsNoFileGivesNoRows) {
  std::filesystem::create_directory(dir_ / "opt_SLSQP.txt");
  EXPECT_TRUE(scan_optimization_log(write("log.txt", "pyOptSparse_SLSQP")).opt_iters.empty());
}

// The IPOPT header outranks the SLSQP marker, so the existing history file is not read.
TEST_F(OptimizationScanFiles, AnIpoptLogDoesNotLookForTheHistoryFile) {
  write("opt_SLSQP.txt", "ITER = 0 OBJ = 2.0D+00\n");
  const std::string log = write("log.txt", "pyOptSparse_SLSQP iter objective inf_pr inf_du\n");
  EXPECT_TRUE(scan_optimization_log(log).opt_iters.empty());
}

// ADD_FAILURE lets the loop go on to the next case; each OsError carries the errno and the path as
// given.
TEST_F(OptimizationScanFiles, AMissingLogOrADirectoryFailsWithItsErrno) {
  struct Case {
    std::string path;
    int error_number;
  };
  for (const Case& c :
       std::vector<Case>{{(dir_ / "missing.txt").string(), ENOENT}, {dir_.string(), EISDIR}}) {
    try {
      scan_optimization_log(c.path);
      ADD_FAILURE() << c.path;
    } catch (const OsError& e) {
      EXPECT_EQ(e.error_number(), c.error_number);
      EXPECT_EQ(e.path(), c.path);
    }
  }
}

}  // namespace
}  // namespace kelvane::logs::optimization
