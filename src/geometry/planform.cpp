/*
 * Computes wing planform quantities in double precision. Each function keeps a fixed operation
 * order, so its results match the host's to the bit.
 */
#include "geometry/planform.hpp"

#include <cmath>

namespace kelvane::geometry {

double radians(double degrees) {
  // The factor is rounded once and then multiplied: 3 degrees gives tan 0.05240777928304121,
  // unlike (degrees * pi) / 180.
  constexpr double kDegreesToRadians = 3.141592653589793 / 180.0;
  return degrees * kDegreesToRadians;
}

std::vector<double> sweep_to_x(std::span<const Segment> segments) {
  // Starts at 0.0 for the root station; each segment adds one entry.
  std::vector<double> x{0.0};
  x.reserve(segments.size() + 1);
  for (const Segment& s : segments) {
    const double dz = s.z_outer - s.z_inner;
    // dz is negative for an inward segment, which flips the sign of the offset.
    const double step = std::tan(radians(s.sweep_deg)) * dz;
    x.push_back(x.back() + step);
  }
  return x;
}

// -0.0 == 0.0 holds, so both signed zeros count as zero span; a NaN span never does.
bool zero_span(const SpanwiseEnds& ends) { return ends.z1 - ends.z0 == 0.0; }

double interpolate_spanwise(const SpanwiseEnds& ends, double fraction) {
  const double span = ends.z1 - ends.z0;
  const double z = ends.z0 + fraction * span;
  // z - z0 is recomputed instead of using fraction * span, so rounding in z carries through: with
  // ends 1e16 and 1e16+2, a fraction of 0.5 gives 0.0.
  return ends.v0 + ((z - ends.z0) * (ends.v1 - ends.v0)) / span;
}

double sum_in_order(std::span<const double> values) {
  double total = 0.0;
  for (double v : values) total += v;
  return total;
}

ReferenceGeometry reference_geometry(std::span<const double> chords, size_t chord_count,
                                     std::span<const double> spans,
                                     std::optional<double> reference_area,
                                     std::optional<double> reference_length) {
  // The divisor is chord_count as passed, not chords.size(). With chords {1,2,3} and spans {2,2},
  // the mean chord is 2 and the area is 8.
  const double mean_chord = sum_in_order(chords) / static_cast<double>(chord_count);
  const double wing_span = sum_in_order(spans);
  return {reference_area ? *reference_area : mean_chord * wing_span,
          reference_length ? *reference_length : mean_chord};
}

}  // namespace kelvane::geometry
