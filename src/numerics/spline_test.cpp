/*
 * Gtest cases for the spline routines. They cover the error messages of the fits and the
 * evaluators, PCHIP tangents and natural-spline moments worked out by hand, and exact reproduction
 * of knot values and of lines. Further cases check the piece that interval_index picks and compare
 * the tridiagonal moment solve with a pivoted dense solve on random knots. Failure cases go
 * through value_error with a lambda and compare its result with the expected message.
 */
#include "numerics/spline.hpp"

#include <gtest/gtest.h>

#include "common/test_support.hpp"

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "common/errors.hpp"

namespace kelvane::numerics {
namespace {

using Vec = std::vector<double>;


// One knot vector with the message each fitting path gives for it; both paths test the same
// conditions in different words.
struct KnotErrorCase {
  Vec param;
  const char* fit_message;
  const char* pchip_message;
};

TEST(SplineBuilding, RejectsTooFewOrNonIncreasingKnots) {
  const char* few_fit = "Need at least two spline knots.";
  const char* few_pchip = "Need at least two knots for Hermite interpolation.";
  const char* order_fit = "Spline parameter must be strictly increasing.";
  const char* order_pchip = "Hermite parameter must be strictly increasing.";
  const std::vector<KnotErrorCase> cases = {
      {{}, few_fit, few_pchip},
      {{1.0}, few_fit, few_pchip},
      {{1.0, 1.0}, order_fit, order_pchip},
      {{0.0, 1.0, 1.0}, order_fit, order_pchip},
      {{0.0, 2.0, 1.0}, order_fit, order_pchip},
  };
  for (const KnotErrorCase& c : cases) {
    const Vec values(c.param.size(), 1.0);
    EXPECT_EQ(value_error([&] { fit_natural_cubic_spline(c.param, values); }), c.fit_message);
    EXPECT_EQ(value_error([&] { compute_pchip_tangents(c.param, values); }), c.pchip_message);
  }
}

TEST(SplineBuilding, TwoKnots) {
  // The fit returns zero moments for two knots without reading the empty `values`; both PCHIP
  // tangents are the secant (5 - 1) / 2 = 2.
  EXPECT_EQ(fit_natural_cubic_spline(Vec{0.0, 2.0}, Vec{}), (Vec{0.0, 0.0}));
  EXPECT_EQ(compute_pchip_tangents(Vec{0.0, 2.0}, Vec{1.0, 5.0}), (Vec{2.0, 2.0}));
}

TEST(SplineBuilding, MismatchedValuesAreNamed) {
  EXPECT_EQ(value_error([] { fit_natural_cubic_spline(Vec{0, 1, 2}, Vec{0, 1}); }),
            "values must have one entry per knot: got 2 for 3 knots.");
  EXPECT_EQ(value_error([] { compute_pchip_tangents(Vec{0, 1, 2}, Vec{0, 1, 2, 3}); }),
            "values must have one entry per knot: got 4 for 3 knots.");
}

struct TangentCase {
  Vec param, values, tangents;
};

TEST(PchipTangents, LimitsEndsAndFlattensExtrema) {
  // Second case: secants 1 and -5 flank an extremum, so the middle tangent is 0 and the first
  // end's 4 is cut to 3. Third case: secants 1 and 5 give a middle tangent of 5/3, a first end of
  // -1 set to 0, and a last end of (15 - 1) / 2 = 7.
  const std::vector<TangentCase> cases = {
      {{0, 1, 3, 4}, {1, 3, 7, 9}, {2, 2, 2, 2}},           // a line
      {{0, 1, 2}, {0, 1, -4}, {3.0, 0.0, -8.0}},            // first end limited to 3 delta
      {{0, 1, 2}, {0, 1, 6}, {0.0, 5.0 / 3.0, 7.0}},        // first end of wrong sign
      {{0, 1, 2, 3}, {0, 0, 1, 1}, {0.0, 0.0, 0.0, 0.0}},   // flat neighbours
  };
  for (const TangentCase& c : cases) {
    const Vec t = compute_pchip_tangents(c.param, c.values);
    ASSERT_EQ(t.size(), c.tangents.size());
    for (size_t i = 0; i < t.size(); ++i) EXPECT_DOUBLE_EQ(t[i], c.tangents[i]) << i;
  }
}

TEST(NaturalSpline, MomentsAndValuesOfAKnownCurve) {
  const Vec param{0, 1, 2, 3}, values{0, 1, 0, 1};
  // The interior rows have diagonals 4, 4 and right sides -12, 12, whose solution is -4 and 4.
  const Vec moments = fit_natural_cubic_spline(param, values);
  const Vec expected{0.0, -4.0, 4.0, 0.0};
  for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(moments[i], expected[i], 1e-14);
  // At 3.5 the last piece is extended with a = -0.5, b = 1.5: 1.5 + 0.375 * 4 / 6 = 1.75. At -1
  // the first piece with a = 2, b = -1 gives -1, because the moment at 0 is 0 and b^3 - b = 0.
  const Vec result = evaluate_natural_cubic_spline(param, values, moments, Vec{0.5, 3.5, -1.0});
  EXPECT_NEAR(result[0], 0.75, 1e-14);
  EXPECT_NEAR(result[1], 1.75, 1e-14);
  EXPECT_NEAR(result[2], -1.0, 1e-14);
}

TEST(Evaluators, ReproduceALineAlsoBeyondTheKnots) {
  // Secants that are all 2 give zero right sides, hence zero moments, and PCHIP tangents of 2, so
  // both evaluators give 2q + 1 even outside [0, 4].
  const Vec param{0, 1, 3, 4}, values{1, 3, 7, 9}, query{-1, 0, 0.5, 2, 4, 5};
  const Vec natural =
      evaluate_natural_cubic_spline(param, values, fit_natural_cubic_spline(param, values), query);
  const Vec hermite =
      evaluate_cubic_hermite(param, values, compute_pchip_tangents(param, values), query);
  for (size_t i = 0; i < query.size(); ++i) {
    EXPECT_DOUBLE_EQ(natural[i], 2.0 * query[i] + 1.0);
    EXPECT_DOUBLE_EQ(hermite[i], 2.0 * query[i] + 1.0);
  }
}

TEST(Evaluators, KnotQueriesGiveKnotValuesExactly) {
  const Vec param{0.0, 0.3, 1.1, 2.0}, values{0.7, -1.3, 2.9, 0.1};
  const Vec natural =
      evaluate_natural_cubic_spline(param, values, fit_natural_cubic_spline(param, values), param);
  const Vec hermite =
      evaluate_cubic_hermite(param, values, compute_pchip_tangents(param, values), param);
  // Exact equality holds because at a knot one basis term is 1 and the other value terms are 0.
  EXPECT_EQ(natural, values);
  EXPECT_EQ(hermite, values);
}

TEST(Evaluators, RejectArraysThatDoNotMatchTheKnots) {
  const Vec param{0, 1, 2}, three{0, 1, 2}, two{0, 1}, query{0.5};
  // The message names whichever array has the wrong length: `second` for the spline, `values` for
  // the Hermite call.
  EXPECT_EQ(value_error([&] { evaluate_natural_cubic_spline(param, three, two, query); }),
            "second must have one entry per knot: got 2 for 3 knots.");
  EXPECT_EQ(value_error([&] { evaluate_cubic_hermite(param, two, three, query); }),
            "values must have one entry per knot: got 2 for 3 knots.");
  EXPECT_EQ(value_error([&] { evaluate_cubic_hermite(Vec{1}, Vec{1}, Vec{1}, query); }),
            "Need at least two knots for Hermite interpolation.");
  EXPECT_EQ(value_error([&] { evaluate_natural_cubic_spline(Vec{}, Vec{}, Vec{}, query); }),
            "Need at least two spline knots.");
  EXPECT_TRUE(evaluate_cubic_hermite(param, three, three, Vec{}).empty());
}

TEST(IntervalIndex, TiesGoToThePieceThatStartsThere) {
  const Vec param{0, 1, 2, 3};
  // Knots 0..3: a query on an interior knot takes the piece that starts there, and the last knot,
  // anything beyond it and NaN all take the last piece, 2.
  const std::vector<std::pair<double, size_t>> cases = {
      {-5, 0}, {0, 0}, {0.5, 0}, {1, 1}, {2, 2}, {2.5, 2}, {3, 2}, {9, 2}, {NAN, 2}};
  for (auto [q, k] : cases) EXPECT_EQ(interval_index(param, q), k) << q;
}

// Gaussian elimination with partial pivoting on the full natural-spline system.
Vec dense_natural_moments(const Vec& x, const Vec& y) {
  const size_t n = x.size();
  // Fewer than three knots have no interior row, so all moments are zero, as in the fit.
  if (n < 3) return Vec(n, 0.0);
  std::vector<Vec> a;
  for (size_t i = 0; i < n; ++i) a.emplace_back(n + 1, 0.0);
  // Rows 0 and n - 1 are identity rows with right side 0, which fixes the end moments; column n
  // holds the right sides.
  a[0][0] = 1.0;
  a[n - 1][n - 1] = 1.0;
  for (size_t i = 1; i + 1 < n; ++i) {
    const double hl = x[i] - x[i - 1], hr = x[i + 1] - x[i];
    a[i][i - 1] = hl;
    a[i][i] = 2.0 * (hl + hr);
    a[i][i + 1] = hr;
    a[i][n] = 6.0 * ((y[i + 1] - y[i]) / hr - (y[i] - y[i - 1]) / hl);
  }
  for (size_t c = 0; c < n; ++c) {
    // Partial pivoting makes this reference independent of the pivot-free elimination it is
    // compared with.
    size_t pivot = c;
    for (size_t r = c + 1; r < n; ++r) {
      if (std::fabs(a[r][c]) > std::fabs(a[pivot][c])) pivot = r;
    }
    std::swap(a[c], a[pivot]);
    for (size_t r = c + 1; r < n; ++r) {
      const double f = a[r][c] / a[c][c];
      for (size_t k = c; k <= n; ++k) a[r][k] -= f * a[c][k];
    }
  }
  Vec m(n);
  for (size_t i = n; i-- > 0;) {
    double s = a[i][n];
    for (size_t k = i + 1; k < n; ++k) s -= a[i][k] * m[k];
    m[i] = s / a[i][i];
  }
  return m;
}

TEST(NaturalSpline, TridiagonalSolveAgreesWithADenseSolve) {
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> gap(0.01, 3.0), value(-5.0, 5.0);
  for (size_t n : {3u, 4u, 7u, 40u, 120u}) {
    // Gaps of at least 0.01 keep the knots strictly increasing.
    Vec x{gap(random)}, y{value(random)};
    while (x.size() < n) {
      x.push_back(x.back() + gap(random));
      y.push_back(value(random));
    }
    const Vec fast = fit_natural_cubic_spline(x, y);
    const Vec dense = dense_natural_moments(x, y);
    // The tolerance is 1e-12 times the largest moment magnitude, and never below 1e-12 absolute.
    double scale = 1.0;
    for (double d : dense) scale = std::max(scale, std::fabs(d));
    for (size_t i = 0; i < n; ++i) EXPECT_NEAR(fast[i], dense[i], 1e-12 * scale) << n << " " << i;
  }
}

}  // namespace
}  // namespace kelvane::numerics
