// Driver-scaled values brought back to model units: value / scaler - adder, element by
// element, with numpy's broadcasting rules.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

namespace kelvane::history {

// A read-only array of doubles as a buffer describes it: the address of its first element,
// its shape (empty for a single number) and its strides in bytes.
struct DoubleArrayView {
  const char* data = nullptr;
  std::vector<size_t> shape;
  std::vector<std::ptrdiff_t> strides;
};

// A new array of doubles in row-major order.
struct DoubleArray {
  std::vector<size_t> shape;
  std::vector<double> values;
};

// The shape that numpy's broadcasting gives for operands of the shapes `a` and `b`, or
// nothing when they do not broadcast.
std::optional<std::vector<size_t>> broadcast_shape(const std::vector<size_t>& a,
                                                   const std::vector<size_t>& b);

// value / scaler - adder, first the division then the subtraction, each broadcast as numpy
// does; a zero scaler gives IEEE infinities or NaN. Nothing when the three shapes do not
// broadcast together or give a result larger than numpy can hold (the lengths other than
// zero times the size of a double beyond a signed byte count; numpy's own operations then
// give the error).
std::optional<DoubleArray> unscale(const DoubleArrayView& value, const DoubleArrayView& scaler,
                                   const DoubleArrayView& adder);

}  // namespace kelvane::history
