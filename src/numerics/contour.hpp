// The airfoil contour and its standard form: a fixed number of cosine-spaced points from the
// trailing edge over the upper surface to the leading edge and back over the lower surface.
#pragma once

#include <span>
#include <vector>

namespace kelvane::numerics {

// One (x, y) point of a contour, in chord units.
struct Point {
  double x;
  double y;
};

// Rows of (x, y) in contour order: trailing edge, upper surface, leading edge, lower surface,
// trailing edge.
using Contour = std::vector<Point>;

// Throws ValueError "target_points must be at least 4.".
[[noreturn]] void throw_too_few_target_points();

// Throws ValueError "target_points must be at least 4." when `target_points` is below 4.
void check_target_points(long long target_points);

// The rows of one surface without near-duplicates: the first row always stays, and each later
// row stays when it lies more than 1e-12 from the last row kept. Throws ValueError "Airfoil
// surface collapsed during normalization." when fewer than two rows remain.
Contour prepare_surface(std::span<const Point> surface);

// The normalised chord length of each row of a prepared surface: 0.0 at its first row, 1.0
// at its last, the running sum of the distances between consecutive rows in between.
std::vector<double> surface_param(std::span<const Point> surface);

// Brings `points` to the standard form of `target_points` rows (see the header comment):
// drops a repeated closing row and near-duplicate rows, splits at the smallest x, fits each
// surface with PCHIP tangents over its normalised chord length, turns both leading-edge
// tangents to -y, and samples each surface at cosine-spaced parameters. Rows 0 and
// target_points - 1 are exactly (1.0, 0.0); every x is clipped into [0.0, 1.0]. Throws
// ValueError "target_points must be at least 4.", "Downloaded airfoil contour does not
// contain enough unique points.", "Airfoil contour must contain both upper and lower
// surfaces.", "Airfoil surface collapsed during normalization." and the errors of the PCHIP
// routines.
Contour standardize_airfoil_points(std::span<const Point> points, long long target_points);

}  // namespace kelvane::numerics
