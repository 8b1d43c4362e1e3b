/*
 * Tests unscale in three ways: with contiguous views built by view, with a table of broadcasting
 * cases, and with hand-made views that use zero or negative strides. The zero-stride views reach
 * shapes too large to allocate. The tests check result values, the values from division by zero,
 * and when nothing is returned.
 */
#include "history/unscale.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kelvane::history {
namespace {

// A contiguous row-major view of `values` with the given shape.
DoubleArrayView view(const std::vector<double>& values, std::vector<size_t> shape) {
  DoubleArrayView v{reinterpret_cast<const char*>(values.data()), std::move(shape), {}};
  std::ptrdiff_t stride = sizeof(double);
  v.strides.resize(v.shape.size());
  // Strides are built from the last dimension backwards, so shape {2, 3} gives byte strides {24,
  // 8}.
  for (size_t d = v.shape.size(); d-- > 0;) {
    v.strides[d] = stride;
    stride *= static_cast<std::ptrdiff_t>(v.shape[d]);
  }
  return v;
}

// One parameterised case: the three operands with their shapes, plus the expected result shape and
// row-major values.
struct Case {
  std::vector<double> value;
  std::vector<size_t> value_shape;
  std::vector<double> scaler;
  std::vector<size_t> scaler_shape;
  std::vector<double> adder;
  std::vector<size_t> adder_shape;
  std::vector<size_t> shape;
  std::vector<double> expected;
};

class UnscaleTest : public ::testing::TestWithParam<Case> {};

TEST_P(UnscaleTest, DividesThenSubtractsWithBroadcasting) {
  const Case& c = GetParam();
  const std::optional<DoubleArray> out = unscale(
      view(c.value, c.value_shape), view(c.scaler, c.scaler_shape), view(c.adder, c.adder_shape));
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->shape, c.shape);
  // Exact comparison works because every expected value is exactly representable, such as 0.5 and
  // 1.5.
  EXPECT_EQ(out->values, c.expected);
}

// In the fourth case, {2, 1} against {3} broadcasts to {2, 3}: the first row is 4 divided by 1, 2
// and 4, minus 0, giving 4, 2, 1.
INSTANTIATE_TEST_SUITE_P(
    Shapes, UnscaleTest,
    ::testing::Values(Case{{3.0}, {}, {2.0}, {}, {1.0}, {}, {}, {0.5}},
                      Case{{3.0}, {1, 1}, {2.0}, {}, {1.0}, {}, {1, 1}, {0.5}},
                      Case{{4.0, 6.0}, {2}, {2.0, 4.0}, {2}, {1.0}, {}, {2}, {1.0, 0.5}},
                      Case{{4.0, 6.0},
                           {2, 1},
                           {1.0, 2.0, 4.0},
                           {3},
                           {0.0},
                           {},
                           {2, 3},
                           {4.0, 2.0, 1.0, 6.0, 3.0, 1.5}},
                      Case{{8.0}, {}, {2.0}, {}, {1.0, 2.0}, {2}, {2}, {3.0, 2.0}},
                      Case{{}, {0}, {2.0}, {}, {1.0}, {}, {0}, {}},
                      Case{{}, {2, 0}, {2.0}, {}, {1.0}, {1}, {2, 0}, {}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::to_string(info.index); });

TEST(Unscale, ZeroScalerGivesInfinityAndNan) {
  const std::vector<double> value{1.0, 0.0, -1.0}, zero{0.0}, none{0.0};
  const std::optional<DoubleArray> out = unscale(view(value, {3}), view(zero, {}), view(none, {}));
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->values[0], std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isnan(out->values[1]));
  EXPECT_EQ(out->values[2], -std::numeric_limits<double>::infinity());
}

TEST(Unscale, ShapesThatDoNotBroadcastGiveNothing) {
  const std::vector<double> three{1, 2, 3}, two{1, 2}, one{1};
  EXPECT_FALSE(unscale(view(three, {3}), view(two, {2}), view(one, {})).has_value());
  EXPECT_FALSE(unscale(view(three, {3}), view(one, {}), view(two, {2})).has_value());
  // An empty operand still has to broadcast: length 0 against length 2 does not.
  EXPECT_FALSE(unscale(view({}, {0}), view(two, {2}), view(one, {})).has_value());
}

TEST(Unscale, ShapesWhoseElementCountOverflowsGiveNothing) {
  // One number seen through zero strides as a 2^22 x 1 x 1 array, against 2^21 x 1 and 2^21
  // elements: 2^64 elements, which wrapped around to none.
  const double one = 1.0;
  const auto at = reinterpret_cast<const char*>(&one);
  // Zero strides let the single double stand for every element, so no large buffer is needed and
  // only the size check is exercised.
  const DoubleArrayView value{at, {size_t{1} << 22, 1, 1}, {0, 0, 0}};
  const DoubleArrayView scaler{at, {size_t{1} << 21, 1}, {0, 0}};
  const DoubleArrayView adder{at, {size_t{1} << 21}, {0}};
  EXPECT_FALSE(unscale(value, scaler, adder).has_value());
  const DoubleArrayView half{at, {size_t{1} << 20}, {0}};
  EXPECT_FALSE(unscale(value, scaler, half).has_value());  // 2^63 doubles: too many bytes
}

TEST(Unscale, EmptyResultsAreMeasuredWithoutTheirEmptyDimensions) {
  // numpy leaves out the zero lengths: 2^31 x 0 x 2^28 doubles fit, 2^31 x 0 x 2^29 do not.
  const double one = 1.0;
  const auto at = reinterpret_cast<const char*>(&one);
  const DoubleArrayView value{at, {size_t{1} << 31, 1, 1}, {0, 0, 0}};
  // Shape {0, 1} lines up with the middle dimension, so the result is 2^31 x 0 x 2^shift.
  const DoubleArrayView empty{at, {0, 1}, {8, 0}};
  // Shift 28 gives 2^31 x 2^28 = 2^59 doubles, or 2^62 bytes, within PTRDIFF_MAX; shift 29 gives
  // 2^63 bytes, one past it.
  for (const int shift : {28, 29}) {
    const DoubleArrayView adder{at, {size_t{1} << shift}, {0}};
    const std::optional<DoubleArray> out = unscale(value, empty, adder);
    ASSERT_EQ(out.has_value(), shift == 28) << shift;
    if (out) {
      EXPECT_EQ(out->shape, (std::vector<size_t>{size_t{1} << 31, 0, size_t{1} << 28}));
      EXPECT_TRUE(out->values.empty());
    }
  }
}

TEST(Unscale, ReadsStridedViews) {
  // Every other element of a six-element buffer, read backwards.
  const std::vector<double> buffer{1, 10, 2, 20, 3, 30};
  // The view starts at buffer[4], the value 3, and steps back 16 bytes at a time, reading 3, 2,
  // then 1.
  DoubleArrayView v{reinterpret_cast<const char*>(&buffer[4]),
                    {3},
                    {-2 * static_cast<std::ptrdiff_t>(sizeof(double))}};
  const std::vector<double> scaler{1.0}, adder{0.0};
  const std::optional<DoubleArray> out = unscale(v, view(scaler, {}), view(adder, {}));
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->values, (std::vector<double>{3, 2, 1}));
}

}  // namespace
}  // namespace kelvane::history
