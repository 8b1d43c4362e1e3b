/*
 * Checks the selection rules at their edges against exact expected values: band limits met from
 * both sides, each accepted and rejected wall-function word, pressure references compared bit for
 * bit, and plot suffixes in both formatting branches along with the non-finite errors.
 */
#include "openfoam/selection.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/errors.hpp"
#include "common/test_support.hpp"

namespace kelvane::openfoam {
namespace {

TEST(SolverSelection, BandsAreTestedTopDown) {
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  // The first two cases straddle Mach 0.1. Mach 0.1 itself stays in the low band, while the next
  // double above it moves to DARhoSimpleFoam.
  struct Case {
    double mach, boundary;
    std::string_view name;
  } cases[] = {
      {0.1, 0.4, "DASimpleFoam"},
      {std::nextafter(0.1, 1.0), 0.4, "DARhoSimpleFoam"},
      {-inf, 0.4, "DASimpleFoam"},
      {0.4, 0.4, "DARhoSimpleCFoam"},
      {0.999, 0.4, "DARhoSimpleCFoam"},
      {1.0, 0.4, "super"},
      {nan, 0.4, "super"},
      {inf, 0.4, "super"},
      {0.3, 0.05, "DARhoSimpleCFoam"},
      {0.08, 0.05, "DASimpleFoam"},
      {1.2, 1.5, "DARhoSimpleFoam"},
  };
  // With the 0.05 boundary below 0.1, Mach 0.3 skips straight to DARhoSimpleCFoam. The 1.5
  // boundary keeps Mach 1.2 in DARhoSimpleFoam.
  for (const Case& c : cases) {
    EXPECT_EQ(default_solver_name(c.mach, c.boundary, "super"), c.name) << c.mach;
  }
  EXPECT_TRUE(is_valid_solver_name("DAHisaFoam"));
  // Names match byte for byte, with no case folding and no trimming.
  EXPECT_FALSE(is_valid_solver_name("dasimplefoam"));
  EXPECT_FALSE(is_valid_solver_name(" DASimpleFoam"));
}

TEST(WallFunctionSetting, AcceptsOnlyTheListedWords) {
  EXPECT_EQ(wall_function_setting("1"), WallFunctionSetting::kOn);
  EXPECT_EQ(wall_function_setting("0"), WallFunctionSetting::kOff);
  for (std::string_view s : {"", "auto", "none", "null"}) {
    EXPECT_EQ(wall_function_setting(s), WallFunctionSetting::kAuto) << s;
  }
  // Near misses such as "1.0" and "true" are rejected rather than read as numbers or booleans.
  for (std::string_view s : {"true", "1.0", "yes", "2"}) {
    EXPECT_EQ(value_error([&] { wall_function_setting(s); }),
              "use_wall_functions must be 1, 0, or auto.");
  }
}

TEST(PressureReference, MatchesTheWorkedValuesBitForBit) {
  // The expected values are the exact doubles produced by the function's own order of operations,
  // so EXPECT_EQ is used instead of a tolerance. Every case uses gas constant 287 and ratio 1.4.
  struct Case {
    double mach, temperature, p, scale, rho, u;
  } cases[] = {
      {0.3, 300.0, 101325.0, 6383.4749999999985, 1.1768292682926829, 104.15661284815285},
      {0.1, 300.0, 0.0, 602.7000000000002, 1.0, 34.71887094938429},
      {0.05, 300.0, 0.0, 150.67500000000004, 1.0, 17.359435474692145},
      {0.8, 300.0, 101325.0, 45393.60000000001, 1.1768292682926829, 277.7509675950743},
      {2.0, 220.0, 101325.0, 283709.99999999994, 1.6047671840354767, 594.6292962846684},
      {-0.3, 300.0, 0.0, 5424.299999999999, 1.0, -104.15661284815285},
  };
  for (const Case& c : cases) {
    const PressureReference r = pressure_reference_values(c.mach, c.temperature, 287.0, 1.4);
    EXPECT_EQ(r.reference_pressure, c.p) << c.mach;
    EXPECT_EQ(r.pressure_coefficient_scale, c.scale) << c.mach;
    EXPECT_EQ(r.rho0, c.rho) << c.mach;
    EXPECT_EQ(r.u0, c.u) << c.mach;
  }
}

TEST(PressureReference, ChecksInOrder) {
  // Several arguments are bad at once, and only the first failing check in order reports.
  EXPECT_EQ(value_error([] { pressure_reference_values(0.3, 0.0, -1.0, 0.0); }),
            "temperature must be positive.");
  EXPECT_EQ(value_error([] { pressure_reference_values(0.3, 300.0, 0.0, 0.0); }),
            "gas_constant must be positive.");
  EXPECT_EQ(value_error([] { pressure_reference_values(0.3, 300.0, 287.0, -1.0); }),
            "heat_capacity_ratio must be positive.");
  EXPECT_EQ(value_error([] { pressure_reference_values(0.0, 300.0, 287.0, 1.4); }),
            "pressure_coefficient_scale must be positive.");
  // 1e-200 is positive, but u0 squared underflows to zero, so the scale check catches it.
  EXPECT_EQ(value_error([] { pressure_reference_values(1e-200, 300.0, 287.0, 1.4); }),
            "pressure_coefficient_scale must be positive.");
}

TEST(PlotSuffix, IntegerAndGeneralBranches) {
  // 0.9999999 gives 99.99999, which is not within 1e-9 of 100, so the general branch rounds it to
  // six digits and prints "100". The 1e21 case shows the integer branch printing every digit of
  // the double nearest 1e23.
  struct Case {
    double fraction;
    std::string_view suffix;
  } cases[] = {
      {0.2, "span_20%"},
      {0.125, "span_12.5%"},
      {0.07, "span_7%"},
      {0.29, "span_29%"},
      {1.0 / 3.0, "span_33.3333%"},
      {0.0, "span_0%"},
      {-0.0, "span_0%"},
      {-0.004, "span_-0.4%"},
      {-0.5, "span_-50%"},
      {0.0005, "span_0.05%"},
      {1e-9, "span_1e-07%"},
      {0.9999999, "span_100%"},
      {12345.675, "span_1.23457e+06%"},
      {1e18, "span_100000000000000000000%"},
      {1e21, "span_99999999999999991611392%"},
      {2.5e-3, "span_0.25%"},
  };
  for (const Case& c : cases) EXPECT_EQ(plot_suffix(c.fraction), c.suffix) << c.fraction;
}

TEST(PlotSuffix, NonFinitePercentagesFailAsTheHostsRounding) {
  EXPECT_THROW(plot_suffix(std::numeric_limits<double>::infinity()), OverflowError);
  EXPECT_THROW(plot_suffix(1e307), OverflowError);  // 100 times it overflows
  EXPECT_EQ(value_error([] { plot_suffix(std::nan("")); }), "cannot convert float NaN to integer");
}

}  // namespace
}  // namespace kelvane::openfoam
