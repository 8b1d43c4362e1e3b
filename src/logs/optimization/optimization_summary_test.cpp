/*
 * Checks the summary end to end, mostly by scanning a text and summarising it through the
 * summarize helper. Cases cover the empty log, the objective percentage, which part of the log
 * each value comes from (last primal run, text before the exit, whole log), the last blocks, the
 * SLSQP baseline override and which bad number tokens raise ValueError.
 */
#include "logs/optimization/optimization_summary.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "common/errors.hpp"
#include "common/test_support.hpp"

namespace kelvane::logs::optimization {
namespace {

OptimizationLogSummary summarize(const std::string& text) {
  return summarize_optimization_log(scan_optimization_text(text));
}

// A summary whose only source is an IPOPT table with the given objectives.
OptimizationLogSummary with_objectives(const std::string& first, const std::string& last) {
  return summarize("iter objective inf_pr inf_du\n 0 " + first + " 1 1\n 1 " + last + " 2 3\n");
}

TEST(OptimizationSummary, AnEmptyLogGivesAnEmptySummary) {
  const OptimizationLogSummary s = summarize("");
  EXPECT_EQ(s.optimizer, Optimizer::kUnknown);
  EXPECT_FALSE(s.exit_status || s.objective_initial || s.objective_final ||
               s.objective_reduction_pct || s.final_feasibility || s.final_optimality ||
               s.last_tol_val || s.last_tol_thr || s.adjoint_residual_drop_orders);
  EXPECT_FALSE(s.has_nan_inf || s.last_primal_converged);
  EXPECT_TRUE(s.opt_iters.empty() && s.final_obj.empty() && s.final_con.empty());
  for (const auto& drop : s.flow_residual_drop_orders) EXPECT_FALSE(drop);
}

TEST(OptimizationSummary, ObjectiveReductionIsRelativeToTheInitialMagnitude) {
  struct Case {
    std::string first, last;
    std::optional<double> expected;
  };
  // Worked: 2 to 1.5 is 100 * 0.5 / 2 = 25; -2 to -3 is 100 * 1 / 2 = 50; 1 to 2 is -100; a zero
  // start gives none.
  for (const Case& c : std::vector<Case>{{"2.0", "1.5", 25.0},
                                         {"-2.0", "-3.0", 50.0},
                                         {"1.0", "2.0", -100.0},
                                         {"0.0", "1.0", std::nullopt}}) {
    const OptimizationLogSummary s = with_objectives(c.first, c.last);
    EXPECT_EQ(s.objective_reduction_pct, c.expected) << c.first << " " << c.last;
    EXPECT_EQ(s.final_feasibility, 2.0);
    EXPECT_EQ(s.final_optimality, 3.0);
  }
}

// Run 003 is the last marker before the EXIT line, so run 004 and its converged phrase are
// ignored, and the phrase in run 002 lies before run 003. Within run 003 only the last value of
// each field counts: p ends at 1e-5, giving the expected 5.0.
TEST(OptimizationSummary, OnlyTheLastPrimalRunBeforeTheExitCounts) {
  const std::string text =
      "Running Primal Solver 001\nU0 initRes: 1e-2\n"
      "Running Primal Solver 002\nFunction CD std 1e-5 satisfied the prescribed tolerance 1e-4\n"
      "p initRes: 0.1\n"
      "Running Primal Solver 003\n"
      "p initRes: 1e-3\np initRes: 1e-5\np_rgh initRes: 1e-9\nU1 initRes: 1\n"
      "U2 initRes: 0\nhe initRes: -nan\n  nuTilda initRes: 1e-4\n"
      "EXIT: done\n"
      "Running Primal Solver 004\nU2 initRes: 1e-3 satisfied the prescribed tolerance\n"
      "Function CL std 2e-6 satisfied the prescribed tolerance 3e-5\n";
  const OptimizationLogSummary s = summarize(text);
  EXPECT_FALSE(s.last_primal_converged);
  EXPECT_FALSE(s.flow_residual_drop_orders[0]);  // U0 only in the first run
  EXPECT_EQ(s.flow_residual_drop_orders[1], 0.0);
  EXPECT_TRUE(std::signbit(*s.flow_residual_drop_orders[1]));  // -log10(1) is minus zero
  EXPECT_FALSE(s.flow_residual_drop_orders[2]);                // last value 0
  EXPECT_FALSE(s.flow_residual_drop_orders[3]);                // -nan is no number token
  EXPECT_EQ(s.flow_residual_drop_orders[4], 5.0);
  EXPECT_FALSE(s.flow_residual_drop_orders[5]);  // indented lines do not count
  // The tolerance report comes from the whole log.
  EXPECT_EQ(s.last_tol_val, 2e-6);
  EXPECT_EQ(s.last_tol_thr, 3e-5);
}

TEST(OptimizationSummary, ConvergedPhraseInTheLastRun) {
  // The second call has no marker, so the whole text counts as the last run.
  EXPECT_TRUE(summarize("Running Primal Solver 1\nRunning Primal Solver\n\n 2\n"
                        "x satisfied the prescribed tolerance\n")
                  .last_primal_converged);
  EXPECT_TRUE(summarize("satisfied the prescribed tolerance").last_primal_converged);
}

// The KSP rows of run 1 still count because the adjoint residuals come from all text before EXIT,
// not just the last primal run. 1.0 down to 1e-8 is 8 orders, and the row after EXIT is ignored.
TEST(OptimizationSummary, AdjointDropLooksAtAllTextBeforeTheExit) {
  const std::string text =
      "Running Primal Solver 1\n0 KSP Residual norm a b 1.0\n1 KSP Residual norm a b 1e-8\n"
      "Running Primal Solver 2\nEXIT: x\n0 KSP Residual norm a b 1.0\n";
  EXPECT_EQ(summarize(text).adjoint_residual_drop_orders, 8.0);
}

// The second Objectives block is the last one. CM has two elements and CL a space after the
// bracket, so neither gives an entry, and CD keeps its first place with 0.25. The constraints
// block after EXIT still counts, since blocks are read from the whole log.
TEST(OptimizationSummary, FinalValuesComeFromTheLastBlocks) {
  const std::string text =
      "Objectives\n{'CD': array([9.0])}\n"
      "Objectives \n{'CD': array([0.5]), 'CM': array([1.0, 2.0]), 'CL': array([ 1.0]),\n"
      " 'CX':array([-1e-3]), 'CD': array([0.25])}\n"
      "Nonlinear constraints\n{'thick': array([1.5])}\n"
      "EXIT: x\nNonlinear constraints\n{'vol': array([2.0]), 'area': array([3.])}\n";
  const OptimizationLogSummary s = summarize(text);
  EXPECT_EQ(s.final_obj, (NamedValues{{"CD", 0.25}, {"CX", -1e-3}}));
  EXPECT_EQ(s.final_con, (NamedValues{{"vol", 2.0}, {"area", 3.0}}));
}

// In the first case 2.0 to 1.5 gives 25, and a zero baseline gives no percentage. In the third
// case the last block yields no entry, so nothing is replaced; with no table rows all three values
// stay empty. The fourth case has no "|0" marker.
TEST(OptimizationSummary, SlsqpBaselineOverridesTheObjectives) {
  const std::string head = "Optimization Problem -- pyOptSparse_SLSQP|0\n";
  struct Case {
    std::string text;
    std::optional<double> initial, final, pct;
  };
  for (const Case& c : std::vector<Case>{
           {head + "Objectives\n{'CD': array([2.0])}\nObjectives\n{'CD': array([1.5])}\n", 2.0, 1.5,
            25.0},
           {head + "Objectives\n{'CD': array([0.0])}\nObjectives\n{'CD': array([1.5])}\n", 0.0, 1.5,
            std::nullopt},
           // The last block has no one-element entry: no override.
           {head + "Objectives\n{'CD': array([2.0])}\nObjectives\n{'CD': array([1, 2])}\n",
            std::nullopt, std::nullopt, std::nullopt},
           // No baseline without "|0" before the block.
           {"pyOptSparse_SLSQP|1\nObjectives\n{'CD': array([2.0])}\n", std::nullopt, std::nullopt,
            std::nullopt}}) {
    const OptimizationLogSummary s = summarize(c.text);
    EXPECT_EQ(s.optimizer, Optimizer::kSlsqp);
    EXPECT_EQ(s.objective_initial, c.initial) << c.text;
    EXPECT_EQ(s.objective_final, c.final) << c.text;
    EXPECT_EQ(s.objective_reduction_pct, c.pct) << c.text;
    EXPECT_FALSE(s.final_feasibility || s.final_optimality);
  }
}

TEST(OptimizationSummary, SlsqpBaselineOfZeroKeepsThePercentageOfTheHistoryRows) {
  OptimizationLogScan scan = scan_optimization_text(
      "pyOptSparse_SLSQP|0\nObjectives\n{'CD': array([0.0])}\nObjectives\n{'CD': array([1.5])}");
  // The rows are set by hand, as scan_optimization_log would set them for an SLSQP log; 4 to 3
  // gives the 25 that the zero baseline leaves in place.
  scan.opt_iters = {{0, 4.0, {}, {}}, {1, 3.0, {}, {}}};
  const OptimizationLogSummary s = summarize_optimization_log(std::move(scan));
  EXPECT_EQ(s.objective_initial, 0.0);
  EXPECT_EQ(s.objective_final, 1.5);
  EXPECT_EQ(s.objective_reduction_pct, 25.0);
}

TEST(OptimizationSummary, BadTokensFailOnlyWhereTheyAreRead) {
  struct Case {
    std::string text;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {"Function a std 1.2.3 satisfied the prescribed tolerance 1\n", "'1.2.3'"},
           {"Function a std 1 satisfied the prescribed tolerance -\n", "'-'"},
           {"p initRes: e\np initRes: 1\n", "'e'"},
           {"Objectives\n{'a': array([1]), 'b': array([+-])}\n", "'+-'"},
           {"Nonlinear constraints\n{'a': array([.])}\n", "'.'"},
           {"pyOptSparse_SLSQP|0 Objectives\n{'a': array([1e])}\n", "'1e'"},
           // Earlier tolerance lines and blocks, and output after the exit, are not read.
           {"Function a std - satisfied the prescribed tolerance 1\n"
            "Function a std 1 satisfied the prescribed tolerance 1\n"
            "Objectives\n{'a': array([-])}\nObjectives\n{'a': array([1])}\n"
            "EXIT: x\np initRes: -\n",
            "no ValueError"}}) {
    const std::string expected =
        c.error == "no ValueError" ? c.error : "could not convert string to float: " + c.error;
    // value_error returns the message of a thrown ValueError, or "no ValueError" when none is
    // thrown. The last case passes because only the last tolerance line and the last block are
    // read, and the residual after EXIT lies outside the last run.
    EXPECT_EQ(value_error([&] { summarize(c.text); }), expected) << c.text;
  }
}

}  // namespace
}  // namespace kelvane::logs::optimization
