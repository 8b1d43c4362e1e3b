/*
 * Gtest cases for standardize_airfoil_points and its surface helpers, built mostly on a sampled
 * ellipse. They cover row counts and the fixed end rows, which input rows are dropped, where the
 * leading edge lands, which surface comes first, and the order of the failure messages. A seeded
 * random sweep must end in either target_points rows or ValueError. Several tests compare a
 * modified input's output exactly with a reference output, so a dropped row must leave no trace at
 * all.
 */
#include "numerics/contour.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <string>

#include "common/errors.hpp"

namespace kelvane::numerics {
namespace {

// An elliptic section of thickness 0.12 with `n` rows from the trailing edge over the upper
// surface (y > 0) to the leading edge at (0, 0) and back; closed when `closed`.
Contour ellipse(size_t n, bool closed) {
  Contour rows;
  const size_t count = closed ? n : n - 1;
  for (size_t i = 0; i < count; ++i) {
    // Row i sits at angle 2*pi*i/(n-1), so row 0 is (1, 0) and, for odd n, row (n-1)/2 is the
    // leading edge (0, 0) up to rounding; the closed form adds row n-1 at angle 2*pi, repeating
    // row 0 up to rounding.
    const double theta = 2.0 * std::numbers::pi * static_cast<double>(i) / (n - 1);
    rows.push_back({0.5 * (1.0 + std::cos(theta)), 0.06 * std::sin(theta)});
  }
  return rows;
}

// Compares every coordinate exactly, so a change in the last bit counts as a difference and a NaN
// never matches.
bool same(const Contour& a, const Contour& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].x != b[i].x || a[i].y != b[i].y) return false;
  }
  return true;
}

// Returns the message of the ValueError thrown, or "no ValueError" when the call succeeds; other
// exception types pass through.
std::string value_error(const Contour& points, long long target = 200) {
  try {
    standardize_airfoil_points(points, target);
  } catch (const ValueError& e) {
    return e.what();
  }
  return "no ValueError";
}

TEST(Standardize, RowCountsTrailingEdgeAndLeadingEdgeRow) {
  const Contour input = ellipse(81, true);
  // Even and odd targets, down to the minimum of 4, all put the leading-edge row at index target /
  // 2, with upper rows strictly above y = 0 before it and lower rows strictly below after it.
  for (long long target : {4, 5, 200, 201}) {
    const Contour out = standardize_airfoil_points(input, target);
    ASSERT_EQ(out.size(), static_cast<size_t>(target));
    EXPECT_EQ(out.front().x, 1.0);
    EXPECT_EQ(out.front().y, 0.0);
    EXPECT_EQ(out.back().x, 1.0);
    EXPECT_EQ(out.back().y, 0.0);
    // The leading-edge row is the input's leading-edge point itself.
    EXPECT_NEAR(out[target / 2].x, 0.0, 1e-15) << target;
    EXPECT_NEAR(out[target / 2].y, 0.0, 1e-15) << target;
    for (size_t i = 1; i < static_cast<size_t>(target / 2); ++i) EXPECT_GT(out[i].y, 0.0);
    for (size_t i = target / 2 + 1; i + 1 < static_cast<size_t>(target); ++i) {
      EXPECT_LT(out[i].y, 0.0);
    }
  }
}

TEST(Standardize, ClosingRowIsDroppedWithinTolerance) {
  const Contour open = ellipse(61, false);
  const Contour reference = standardize_airfoil_points(open, 50);
  Contour closed = open;
  // A closing row 5e-6 past row 0 in x still gives output identical to the open contour, while the
  // row moved 1e-9 in y below gives a different output.
  closed.push_back({1.0 + 5e-6, 0.0});
  EXPECT_TRUE(same(standardize_airfoil_points(closed, 50), reference));
  closed.back() = {1.0, 1e-9};
  EXPECT_FALSE(same(standardize_airfoil_points(closed, 50), reference));
}

TEST(Standardize, RepeatedAndNanRowsAreRemoved) {
  const Contour base = ellipse(61, true);
  const Contour reference = standardize_airfoil_points(base, 120);
  Contour repeated = base;
  repeated.insert(repeated.begin() + 10, 3, repeated[10]);
  EXPECT_TRUE(same(standardize_airfoil_points(repeated, 120), reference));

  // A NaN row also takes the row after it: remove rows 20 and 21 of `with_nan`.
  Contour with_nan = base;
  with_nan.insert(with_nan.begin() + 20, {NAN, 0.1});
  Contour without = with_nan;
  without.erase(without.begin() + 20, without.begin() + 22);
  EXPECT_TRUE(same(standardize_airfoil_points(with_nan, 120),
                   standardize_airfoil_points(without, 120)));
}

TEST(Standardize, LeadingEdgeIsTheFirstSmallestXAndIsClipped) {
  // Two rows share the smallest x = -2e-4; the first one, at y = 0.01, becomes the leading-edge
  // row 5 (= 10 / 2), with x clipped to 0.0 and y kept.
  const Contour input = {{1, 0}, {0.5, 0.05}, {-2e-4, 0.01}, {-2e-4, -0.01}, {0.5, -0.05},
                         {1, -0.001}};
  const Contour out = standardize_airfoil_points(input, 10);
  EXPECT_EQ(out[5].x, 0.0);
  EXPECT_EQ(out[5].y, 0.01);
  for (const Point& p : out) {
    EXPECT_GE(p.x, 0.0);
    EXPECT_LE(p.x, 1.0);
  }
}

TEST(Standardize, ReversedContourKeepsItsFirstSurfaceFirst) {
  Contour reversed = ellipse(41, true);
  // Negating y puts the lower surface first; the output keeps that order, so rows 1..19 lie below
  // y = 0 and rows 21..38 above it, with the leading edge at row 20.
  for (Point& p : reversed) p.y = -p.y;
  const Contour out = standardize_airfoil_points(reversed, 40);
  for (size_t i = 1; i < 20; ++i) EXPECT_LT(out[i].y, 0.0) << i;
  for (size_t i = 21; i < 39; ++i) EXPECT_GT(out[i].y, 0.0) << i;
}

TEST(Standardize, FailuresInTheirOrder) {
  // A valid contour with target 3 fails on the target alone. In the third case the duplicate row
  // leaves three unique rows, which are not enough; in the fifth the smallest x is in row 0, so no
  // rows come before the leading edge.
  EXPECT_EQ(value_error(ellipse(41, true), 3), "target_points must be at least 4.");
  EXPECT_EQ(value_error({}), "Downloaded airfoil contour does not contain enough unique points.");
  EXPECT_EQ(value_error({{1, 0}}),
            "Downloaded airfoil contour does not contain enough unique points.");
  EXPECT_EQ(value_error({{1, 0}, {0, 0.1}, {0, 0.1}, {1, -0.1}}),
            "Downloaded airfoil contour does not contain enough unique points.");
  EXPECT_EQ(value_error({{0, 0}, {0.5, 0.1}, {1, 0}, {0.5, -0.1}, {0.2, -0.1}}),
            "Airfoil contour must contain both upper and lower surfaces.");
  // a, b (within 1e-12 of a), c (more than 1e-12 from b, within 1e-12 of a): step 4 keeps a
  // and c, and the upper surface a..c collapses.
  EXPECT_EQ(value_error({{1, 0}, {1 + 0.8e-12, 0}, {1 - 0.8e-12, 0}, {2, 1}, {2, -1}}),
            "Airfoil surface collapsed during normalization.");
}

TEST(PrepareSurface, ComparesWithTheLastRowKept) {
  // The second row lies 0.6e-12 from the first and is dropped; the third lies 1.2e-12 from the
  // last row kept, not 0.6e-12 from the dropped one, so it stays as row 1.
  const Contour surface = {{0, 0}, {0.6e-12, 0}, {1.2e-12, 0}, {1, 0}};
  const Contour prepared = prepare_surface(surface);
  ASSERT_EQ(prepared.size(), 3u);
  EXPECT_EQ(prepared[1].x, 1.2e-12);
  const std::vector<double> param = surface_param(prepared);
  EXPECT_EQ(param.front(), 0.0);
  EXPECT_EQ(param.back(), 1.0);
  EXPECT_NEAR(param[1], 1.2e-12, 1e-24);
}

// Random small contours with repeated rows, NaN, infinities and huge values: every call either
// gives target_points rows or fails with ValueError (run under the sanitizers).
TEST(Standardize, ArbitraryInputGivesRowsOrValueError) {
  // The fixed seed makes every run check the same 3000 contours; sizes 0..11 and targets 0..8
  // include empty input and targets below 4.
  std::mt19937_64 random(11);
  const double specials[] = {NAN, INFINITY, -INFINITY, 1e308, -1e-300, 0.0, 1.0};
  std::uniform_real_distribution<double> coordinate(-0.5, 1.5);
  for (int trial = 0; trial < 3000; ++trial) {
    Contour points(random() % 12);
    for (Point& p : points) {
      p = {coordinate(random), coordinate(random)};
      if (random() % 6 == 0) p.x = specials[random() % 7];
      if (random() % 6 == 0) p.y = specials[random() % 7];
      // With probability 1/5 a row is overwritten by the row before it, which exercises duplicate
      // removal; row 0 is never overwritten.
      if (random() % 5 == 0 && &p != &points.front()) p = *(&p - 1);
    }
    const long long target = static_cast<long long>(random() % 9);
    try {
      EXPECT_EQ(standardize_airfoil_points(points, target).size(), static_cast<size_t>(target));
    } catch (const ValueError&) {
    }
  }
}

}  // namespace
}  // namespace kelvane::numerics
