#include "geometry/planform.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace kelvane::geometry {
namespace {

TEST(Radians, RoundsTheFactorFirstAsTheHostDoes) {
  // 3 degrees: angle * (pi/180) gives tan 0.05240777928304121; (angle * pi) / 180 would
  // give ...196.
  EXPECT_EQ(std::tan(radians(3.0)), 0.05240777928304121);
  EXPECT_EQ(radians(180.0), 3.141592653589793);
}

TEST(SweepToX, AccumulatesProductsInSegmentOrder) {
  EXPECT_EQ(sweep_to_x({}), std::vector<double>{0.0});
  const std::vector<Segment> flat = {{0.0, 1.0, 0.0}, {1.0, 4.0, 0.0}};
  EXPECT_EQ(sweep_to_x(flat), (std::vector<double>{0.0, 0.0, 0.0}));
  // tan(pi/4) in double precision lies one unit in the last place below 1.0.
  const std::vector<Segment> swept = {{0.0, 1.0, 45.0}, {1.0, 3.0, 0.0}};
  const double below_one = std::nextafter(1.0, 0.0);
  EXPECT_EQ(sweep_to_x(swept), (std::vector<double>{0.0, below_one, below_one}));
  // Decreasing stations give offsets of the opposite sign.
  const std::vector<Segment> inward = {{2.0, 0.0, 3.0}};
  EXPECT_EQ(sweep_to_x(inward)[1], 0.05240777928304121 * -2.0);
}

struct InterpolationCase {
  SpanwiseEnds ends;
  double fraction;
  double expected;
};

TEST(InterpolateSpanwise, FollowsTheOperationOrder) {
  const std::vector<InterpolationCase> cases = {
      {{0.0, 10.0, 1.0, 3.0}, 0.5, 2.0},
      {{0.0, 10.0, 1.0, 3.0}, 2.0, 5.0},
      {{0.0, 10.0, 1.0, 3.0}, 0.0, 1.0},
      // z0 + f * span, - z0, * (v1 - v0), / span, + v0: not 3.0.
      {{1.0, 3.0, 0.0, 10.0}, 0.3, 3.0000000000000004},
      // 1e16 + 1 rounds to 1e16 before z0 is subtracted again.
      {{1e16, 1e16 + 2.0, 0.0, 1.0}, 0.5, 0.0},
  };
  for (const InterpolationCase& c : cases) {
    EXPECT_EQ(interpolate_spanwise(c.ends, c.fraction), c.expected) << c.fraction;
  }
}

TEST(InterpolateSpanwise, ZeroSpanIsDetectedForBothSignedZeros) {
  EXPECT_TRUE(zero_span({2.0, 2.0, 1.0, 5.0}));
  EXPECT_TRUE(zero_span({-0.0, 0.0, 1.0, 5.0}));
  EXPECT_FALSE(zero_span({0.0, 1e-300, 1.0, 5.0}));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(zero_span({0.0, nan, 1.0, 5.0}));
  EXPECT_TRUE(std::isnan(interpolate_spanwise({0.0, nan, 1.0, 5.0}, 0.5)));
}

TEST(ReferenceGeometry, DefaultsToMeanChordAndSpan) {
  const std::vector<double> chords = {1.0, 2.0, 3.0}, spans = {2.0, 2.0};
  const ReferenceGeometry derived = reference_geometry(chords, 3, spans, {}, {});
  EXPECT_EQ(derived.area, 8.0);
  EXPECT_EQ(derived.length, 2.0);
  const ReferenceGeometry given = reference_geometry(chords, 3, spans, 10.0, 0.5);
  EXPECT_EQ(given.area, 10.0);
  EXPECT_EQ(given.length, 0.5);
  EXPECT_EQ(reference_geometry(chords, 3, {}, {}, {}).area, 0.0);
  // The sum is formed in order: (0.1 + 0.2) + 0.3, not 0.1 + (0.2 + 0.3).
  const std::vector<double> thirds = {0.1, 0.2, 0.3};
  EXPECT_EQ(reference_geometry(thirds, 3, spans, {}, {}).length, (0.1 + 0.2 + 0.3) / 3.0);
  EXPECT_NE(reference_geometry(thirds, 3, spans, {}, {}).length, (0.1 + (0.2 + 0.3)) / 3.0);
}

}  // namespace
}  // namespace kelvane::geometry
