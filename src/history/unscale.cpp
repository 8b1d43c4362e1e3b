#include "history/unscale.hpp"

#include <algorithm>
#include <cstdint>

namespace kelvane::history {
namespace {

// Strides in bytes of `view` against a result of `ndim` dimensions: 0 along the dimensions
// it is broadcast over.
std::vector<std::ptrdiff_t> broadcast_strides(const DoubleArrayView& view, size_t ndim) {
  std::vector<std::ptrdiff_t> strides(ndim, 0);
  const size_t offset = ndim - view.shape.size();
  for (size_t d = 0; d < view.shape.size(); ++d) {
    if (view.shape[d] != 1) strides[offset + d] = view.strides[d];
  }
  return strides;
}

double at(const char* address) {
  double value;
  std::copy_n(address, sizeof value, reinterpret_cast<char*>(&value));
  return value;
}

}  // namespace

std::optional<std::vector<size_t>> broadcast_shape(const std::vector<size_t>& a,
                                                   const std::vector<size_t>& b) {
  const size_t ndim = std::max(a.size(), b.size());
  std::vector<size_t> out(ndim);
  for (size_t d = 0; d < ndim; ++d) {
    const size_t da = d + a.size() >= ndim ? a[d + a.size() - ndim] : 1;
    const size_t db = d + b.size() >= ndim ? b[d + b.size() - ndim] : 1;
    if (da != db && da != 1 && db != 1) return std::nullopt;
    out[d] = da == 1 ? db : da;
  }
  return out;
}

std::optional<DoubleArray> unscale(const DoubleArrayView& value, const DoubleArrayView& scaler,
                                   const DoubleArrayView& adder) {
  std::optional<std::vector<size_t>> quotient = broadcast_shape(value.shape, scaler.shape);
  if (!quotient) return std::nullopt;
  std::optional<std::vector<size_t>> shape = broadcast_shape(*quotient, adder.shape);
  if (!shape) return std::nullopt;
  DoubleArray out;
  out.shape = *shape;
  // A result larger than numpy can hold is numpy's error to give, not a wrapped-around size
  // whose values would then be missing. numpy's limit leaves out the empty dimensions: the
  // other lengths times the size of a double must fit in a signed byte count, so an empty
  // result can be too large as well.
  size_t bytes = sizeof(double);
  bool empty = false;
  for (size_t n : out.shape) {
    if (n == 0) {
      empty = true;
    } else if (__builtin_mul_overflow(bytes, n, &bytes)) {
      return std::nullopt;
    }
  }
  if (bytes > static_cast<size_t>(PTRDIFF_MAX)) return std::nullopt;
  const size_t count = empty ? 0 : bytes / sizeof(double);
  out.values.resize(count);
  if (count == 0) return out;
  const size_t ndim = out.shape.size();
  const std::vector<std::ptrdiff_t> sv = broadcast_strides(value, ndim);
  const std::vector<std::ptrdiff_t> ss = broadcast_strides(scaler, ndim);
  const std::vector<std::ptrdiff_t> sa = broadcast_strides(adder, ndim);
  std::vector<size_t> index(ndim, 0);
  const char* pv = value.data;
  const char* ps = scaler.data;
  const char* pa = adder.data;
  for (size_t i = 0; i < count; ++i) {
    out.values[i] = at(pv) / at(ps) - at(pa);
    // Advance the row-major index, carrying into the dimensions before.
    for (size_t d = ndim; d-- > 0;) {
      if (++index[d] < out.shape[d]) {
        pv += sv[d];
        ps += ss[d];
        pa += sa[d];
        break;
      }
      index[d] = 0;
      const auto back = static_cast<std::ptrdiff_t>(out.shape[d] - 1);
      pv -= sv[d] * back;
      ps -= ss[d] * back;
      pa -= sa[d] * back;
    }
  }
  return out;
}

}  // namespace kelvane::history
