// Fuzzes the unscaling of history values: for any three strided views (reversed, with gaps,
// column-major, broadcast through zero strides, with empty and very long dimensions), the
// result must be what numpy's broadcasting gives when written out naively: the shapes
// right-aligned, each element read at its own index, nothing when the shapes do not
// broadcast or the result is larger than numpy can hold.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "history/unscale.hpp"

namespace {

using kelvane::history::DoubleArray;
using kelvane::history::DoubleArrayView;
using kelvane::history::unscale;

void check(bool holds) {
  if (!holds) __builtin_trap();
}

// The fuzz input read front to back; zeros once it is used up.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t byte() { return used_ < size_ ? data_[used_++] : 0; }
  // A double from the next eight bytes, or a plain count when the input is used up.
  double number(size_t index) {
    if (size_ - used_ < sizeof(double)) return static_cast<double>(index + 1);
    double value;
    std::memcpy(&value, data_ + used_, sizeof value);
    used_ += sizeof value;
    return value;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t used_ = 0;
};

// Dimensions long enough that two or three of them overflow what numpy can hold.
constexpr size_t kLong[2] = {size_t{1} << 21, size_t{1} << 31};

// One operand: its buffer and a view into it.
struct Operand {
  std::vector<double> buffer;
  DoubleArrayView view;
};

// An operand of up to four dimensions laid out as the input says. A long dimension is always
// read through a zero stride, so that no buffer has to hold it.
Operand make_operand(Input& in) {
  Operand op;
  const size_t ndim = in.byte() % 5;
  const uint8_t layout = in.byte();
  const bool column_major = layout & 1, reversed = layout & 2;
  const std::ptrdiff_t gap = layout & 4 ? 2 : 1;
  op.view.shape.resize(ndim);
  op.view.strides.assign(ndim, 0);
  std::vector<bool> zero_stride(ndim);
  for (size_t d = 0; d < ndim; ++d) {
    const uint8_t b = in.byte();
    op.view.shape[d] = (b & 0x0F) == 0x0F ? kLong[(b >> 4) & 1] : (b & 0x0F) % 5;
    zero_stride[d] = op.view.shape[d] > 4 || (b & 0x80) != 0;
  }
  std::ptrdiff_t step = gap * static_cast<std::ptrdiff_t>(sizeof(double));
  size_t elements = gap;
  for (size_t k = 0; k < ndim; ++k) {
    const size_t d = column_major ? k : ndim - 1 - k;
    if (zero_stride[d]) continue;
    op.view.strides[d] = step;
    step *= static_cast<std::ptrdiff_t>(op.view.shape[d]);
    elements *= op.view.shape[d];
  }
  op.buffer.resize(std::max<size_t>(elements, 1));
  for (size_t i = 0; i < op.buffer.size(); ++i) op.buffer[i] = in.number(i);
  std::ptrdiff_t start = 0;
  if (reversed) {
    for (size_t d = 0; d < ndim; ++d) {
      if (op.view.shape[d] == 0) continue;
      start += op.view.strides[d] * static_cast<std::ptrdiff_t>(op.view.shape[d] - 1);
      op.view.strides[d] = -op.view.strides[d];
    }
  }
  op.view.data = reinterpret_cast<const char*>(op.buffer.data()) + start;
  return op;
}

// numpy's limit: the product of the dimensions that are not zero, times the size of a double,
// must fit in a signed byte count.
bool fits_numpy(const std::vector<size_t>& shape) {
  size_t bytes = sizeof(double);
  for (size_t n : shape) {
    if (n != 0 && __builtin_mul_overflow(bytes, n, &bytes)) return false;
  }
  return bytes <= static_cast<size_t>(PTRDIFF_MAX);
}

// The broadcast shape of all three operands, right-aligned: each dimension is the common
// length, where a length of 1 stretches to the other.
std::optional<std::vector<size_t>> naive_shape(const std::vector<const DoubleArrayView*>& views) {
  size_t ndim = 0;
  for (const DoubleArrayView* v : views) ndim = std::max(ndim, v->shape.size());
  std::vector<size_t> shape(ndim, 1);
  for (const DoubleArrayView* v : views) {
    const size_t offset = ndim - v->shape.size();
    for (size_t d = 0; d < v->shape.size(); ++d) {
      const size_t n = v->shape[d];
      size_t& out = shape[offset + d];
      if (n == out || n == 1) continue;
      if (out != 1) return std::nullopt;
      out = n;
    }
  }
  return shape;
}

// The element of `v` that the result's multi-index `index` reads.
double element(const DoubleArrayView& v, const std::vector<size_t>& index) {
  const size_t offset = index.size() - v.shape.size();
  const char* at = v.data;
  for (size_t d = 0; d < v.shape.size(); ++d) {
    if (v.shape[d] != 1) at += static_cast<std::ptrdiff_t>(index[offset + d]) * v.strides[d];
  }
  double value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

bool same(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) ||
         std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  const Operand value = make_operand(in), scaler = make_operand(in), adder = make_operand(in);
  // Every operand is an array that numpy could hold.
  for (const Operand* op : {&value, &scaler, &adder}) {
    if (!fits_numpy(op->view.shape)) return 0;
  }
  const std::optional<std::vector<size_t>> shape =
      naive_shape({&value.view, &scaler.view, &adder.view});
  size_t count = 1;
  if (shape) {
    for (size_t n : *shape) count = __builtin_mul_overflow(count, n, &count) ? SIZE_MAX : count;
  }
  // A result numpy could hold but too long to write out is left alone.
  if (shape && fits_numpy(*shape) && count > (size_t{1} << 16)) return 0;

  const std::optional<DoubleArray> out = unscale(value.view, scaler.view, adder.view);
  check(out.has_value() == (shape && fits_numpy(*shape)));
  if (!out) return 0;
  check(out->shape == *shape && out->values.size() == count);
  std::vector<size_t> index(shape->size(), 0);
  for (size_t i = 0; i < count; ++i) {
    const double expected =
        element(value.view, index) / element(scaler.view, index) - element(adder.view, index);
    check(same(out->values[i], expected));
    for (size_t d = index.size(); d-- > 0;) {
      if (++index[d] < (*shape)[d]) break;
      index[d] = 0;
    }
  }
  return 0;
}
