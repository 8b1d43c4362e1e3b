#include "numerics/contour.hpp"

#include <cmath>
#include <numbers>

#include "common/errors.hpp"
#include "numerics/spline.hpp"

namespace kelvane::numerics {
namespace {

constexpr double kDuplicateDistance = 1e-12;

double distance(const Point& a, const Point& b) {
  const double dx = b.x - a.x;
  const double dy = b.y - a.y;
  return std::sqrt(dx * dx + dy * dy);
}

// Whether two coordinates agree within an absolute 1e-12 plus 1e-5 of `last`; infinite
// values agree only with themselves, NaN with nothing.
bool close(double first, double last) {
  if (std::isfinite(first) && std::isfinite(last)) {
    return std::fabs(first - last) <= 1e-12 + 1e-5 * std::fabs(last);
  }
  return first == last;
}

// The input less a last row that repeats the first one.
Contour without_closing_row(std::span<const Point> points) {
  Contour rows(points.begin(), points.end());
  if (!rows.empty() && close(rows.front().x, rows.back().x) &&
      close(rows.front().y, rows.back().y)) {
    rows.pop_back();
  }
  return rows;
}

// Keeps the first row and every row more than 1e-12 from the row before it in `rows` (a NaN
// distance removes the row).
Contour without_repeated_rows(const Contour& rows) {
  Contour kept;
  kept.reserve(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i == 0 || distance(rows[i - 1], rows[i]) > kDuplicateDistance) kept.push_back(rows[i]);
  }
  return kept;
}

// The index of the smallest x, the first one among equals; a NaN x counts as smallest.
size_t leading_edge_index(const Contour& rows) {
  size_t best = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (std::isnan(rows[i].x)) return i;
    if (rows[i].x < rows[best].x) best = i;
  }
  return best;
}

// One surface as two parametric Hermite curves x(s) and y(s) over its chord length s.
struct SurfaceCurve {
  std::vector<double> param, x, y, dx, dy;
};

SurfaceCurve fit_surface(const Contour& surface) {
  SurfaceCurve curve;
  curve.param = surface_param(surface);
  for (const Point& p : surface) {
    curve.x.push_back(p.x);
    curve.y.push_back(p.y);
  }
  curve.dx = compute_pchip_tangents(curve.param, curve.x);
  curve.dy = compute_pchip_tangents(curve.param, curve.y);
  return curve;
}

// The length of a tangent vector, floored at 1e-12 (NaN stays NaN).
double floored_length(double dx, double dy) {
  const double length = std::sqrt(dx * dx + dy * dy);
  return kDuplicateDistance > length ? kDuplicateDistance : length;
}

// Both surfaces meet the leading edge moving in -y, each with its own tangent length.
void make_leading_edge_vertical(SurfaceCurve& upper, SurfaceCurve& lower) {
  const double upper_mag = floored_length(upper.dx.back(), upper.dy.back());
  const double lower_mag = floored_length(lower.dx.front(), lower.dy.front());
  upper.dx.back() = 0.0;
  lower.dx.front() = 0.0;
  upper.dy.back() = -upper_mag;
  lower.dy.front() = -lower_mag;
}

// `count` parameters 0.5 (1 - cos(beta)) for beta evenly spaced over [0, pi], ends included.
std::vector<double> cosine_spacing(size_t count) {
  std::vector<double> query(count);
  const double step = std::numbers::pi / static_cast<double>(count - 1);
  for (size_t k = 0; k < count; ++k) {
    const double beta = k + 1 == count ? std::numbers::pi : static_cast<double>(k) * step + 0.0;
    query[k] = 0.5 * (1.0 - std::cos(beta));
  }
  return query;
}

struct Samples {
  std::vector<double> x, y;
};

Samples sample_surface(const SurfaceCurve& curve, const std::vector<double>& query) {
  return {evaluate_cubic_hermite(curve.param, curve.x, curve.dx, query),
          evaluate_cubic_hermite(curve.param, curve.y, curve.dy, query)};
}

double clip_unit(double x) { return x < 0.0 ? 0.0 : (x > 1.0 ? 1.0 : x); }

}  // namespace

void throw_too_few_target_points() { throw ValueError("target_points must be at least 4."); }

void check_target_points(long long target_points) {
  if (target_points < 4) throw_too_few_target_points();
}

Contour prepare_surface(std::span<const Point> surface) {
  Contour prepared;
  for (size_t i = 0; i < surface.size(); ++i) {
    if (i == 0 || distance(prepared.back(), surface[i]) > kDuplicateDistance) {
      prepared.push_back(surface[i]);
    }
  }
  if (prepared.size() < 2) throw ValueError("Airfoil surface collapsed during normalization.");
  return prepared;
}

std::vector<double> surface_param(std::span<const Point> surface) {
  std::vector<double> arc(surface.size(), 0.0);
  for (size_t j = 1; j < surface.size(); ++j) {
    arc[j] = arc[j - 1] + distance(surface[j - 1], surface[j]);
  }
  const double total = arc.empty() ? 0.0 : arc.back();
  for (double& a : arc) a = a / total;
  return arc;
}

Contour standardize_airfoil_points(std::span<const Point> points, long long target_points) {
  check_target_points(target_points);
  const Contour rows = without_repeated_rows(without_closing_row(points));
  if (rows.size() < 4) {
    throw ValueError("Downloaded airfoil contour does not contain enough unique points.");
  }
  const size_t leading_edge = leading_edge_index(rows);
  if (leading_edge == 0 || leading_edge + 1 == rows.size()) {
    throw ValueError("Airfoil contour must contain both upper and lower surfaces.");
  }
  const std::span<const Point> all(rows);
  const Contour upper = prepare_surface(all.first(leading_edge + 1));
  const Contour lower = prepare_surface(all.subspan(leading_edge));
  SurfaceCurve upper_curve = fit_surface(upper);
  SurfaceCurve lower_curve = fit_surface(lower);
  make_leading_edge_vertical(upper_curve, lower_curve);

  const size_t total = static_cast<size_t>(target_points);
  const size_t n_upper = total / 2 + 1;
  const size_t n_lower = total - n_upper + 1;
  const Samples upper_samples = sample_surface(upper_curve, cosine_spacing(n_upper));
  const Samples lower_samples = sample_surface(lower_curve, cosine_spacing(n_lower));

  Contour result;
  result.reserve(total);
  for (size_t k = 0; k < n_upper; ++k) {
    result.push_back({clip_unit(upper_samples.x[k]), upper_samples.y[k]});
  }
  for (size_t k = 1; k < n_lower; ++k) {
    result.push_back({clip_unit(lower_samples.x[k]), lower_samples.y[k]});
  }
  result.front() = {1.0, 0.0};
  result.back() = {1.0, 0.0};
  return result;
}

}  // namespace kelvane::numerics
