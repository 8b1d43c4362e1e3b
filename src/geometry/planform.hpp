// Planform arithmetic of a wing described by plain numbers: leading-edge offsets from sweep
// angles, spanwise interpolation and reference area and length. Every result follows the
// operation order given on its function, in double precision, so that it equals the host's
// own arithmetic to the last bit.
#pragma once

#include <optional>
#include <span>
#include <vector>

namespace kelvane::geometry {

// One wing segment: the spanwise positions of its inner and outer station and its
// leading-edge sweep angle in degrees.
struct Segment {
  double z_inner = 0.0;
  double z_outer = 0.0;
  double sweep_deg = 0.0;
};

// Degrees to radians as the host's math.radians does it: the angle times pi/180, the factor
// rounded to a double first.
double radians(double degrees);

// Cumulative leading-edge x offsets of the stations: 0.0 first, then for each segment the
// previous offset plus tan(radians(sweep)) * (z_outer - z_inner). One more entry than
// `segments`.
std::vector<double> sweep_to_x(std::span<const Segment> segments);

// The two ends of a spanwise quantity: the first and the last station and their values.
struct SpanwiseEnds {
  double z0 = 0.0;
  double z1 = 0.0;
  double v0 = 0.0;
  double v1 = 0.0;
};

// True when the two end stations coincide (span 0.0 or -0.0): every fraction then gives v0.
bool zero_span(const SpanwiseEnds& ends);

// The value on the straight line through both ends at `fraction` of the span, computed as
// z = z0 + fraction * span, then v0 + ((z - z0) * (v1 - v0)) / span.
double interpolate_spanwise(const SpanwiseEnds& ends, double fraction);

// Reference area and length. The mean chord is the in-order sum of `chords` divided by
// `chord_count` (the length the caller's sequence reports) and the wing span the in-order sum of
// `spans`; an absent reference area is mean chord times wing span, an absent reference length the
// mean chord. Callers check that `chords` is not empty (the host divides by zero there).
struct ReferenceGeometry {
  double area = 0.0;
  double length = 0.0;
};
ReferenceGeometry reference_geometry(std::span<const double> chords, size_t chord_count,
                                     std::span<const double> spans,
                                     std::optional<double> reference_area,
                                     std::optional<double> reference_length);

// The in-order sum of `values` starting from 0, as the host's sum() adds floats.
double sum_in_order(std::span<const double> values);

}  // namespace kelvane::geometry
