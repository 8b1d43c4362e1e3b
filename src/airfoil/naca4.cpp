/*
 * Recognises NACA four-digit designations in free-form UTF-8 names and builds their sections
 * analytically. naca4_dat runs the chain: match_naca4 strips white space and checks the prefix and
 * digits, the point count is checked, and naca4_contour offsets a thickness distribution about a
 * camber line at cosine-spaced stations. The contour is then standardized and written as DAT text.
 */
#include "airfoil/naca4.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <vector>

#include "airfoil/dat_format.hpp"
#include "common/errors.hpp"

namespace kelvane::airfoil {
namespace {

// Length of the white-space character (as the host's str.isspace() sees it) that starts at
// `text[i]` in UTF-8, or 0 when there is none.
size_t space_length(std::string_view text, size_t i) {
  const unsigned char c = static_cast<unsigned char>(text[i]);
  // Bytes 0x09-0x0D and 0x1C-0x20 are the single-byte characters str.isspace() accepts; at()
  // yields 0 past the end, so a cut-off multi-byte sequence never matches.
  if ((c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20)) return 1;
  auto at = [&](size_t k) {
    return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0;
  };
  if (c == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0)) return 2;
  if (c == 0xE1 && at(1) == 0x9A && at(2) == 0x80) return 3;  // U+1680
  if (c == 0xE2 && at(1) == 0x80) {
    const unsigned char d = at(2);
    // U+2000..U+200A, U+2028, U+2029, U+202F
    if ((d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF) return 3;
  }
  if (c == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && at(1) == 0x80 && at(2) == 0x80) return 3;  // U+3000
  return 0;
}

// Length of the white-space character that ends `text`, or 0.
size_t trailing_space_length(std::string_view text) {
  // Each candidate start must hold a whole character of exactly that length, so a lone
  // continuation byte never counts. For text ending in C2 A0, length 1 sees A0 and fails, and
  // length 2 matches.
  for (size_t length = 1; length <= 3 && length <= text.size(); ++length) {
    if (space_length(text, text.size() - length) == length) return length;
  }
  return 0;
}

std::string_view strip(std::string_view text) {
  while (!text.empty()) {
    const size_t n = space_length(text, 0);
    if (n == 0) break;
    text.remove_prefix(n);
  }
  while (size_t n = trailing_space_length(text)) text.remove_suffix(n);
  return text;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

double digit(char c) { return static_cast<double>(c - '0'); }

// The four digits of `name` when it is a designation (see naca4_digits), else nothing.
std::optional<std::string_view> match_naca4(std::string_view name) {
  std::string_view text = strip(name);
  if (text.size() < 4) return std::nullopt;
  // Only ASCII letters in the first four bytes are lower-cased, so "NaCa2412" matches.
  std::string prefix(text.substr(0, 4));
  std::transform(prefix.begin(), prefix.end(), prefix.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  if (prefix != "naca") return std::nullopt;
  text.remove_prefix(4);
  while (!text.empty() && space_length(text, 0) > 0) text.remove_prefix(space_length(text, 0));
  // Exactly four ASCII digits must remain, so " naca 2412 " gives "2412" while "naca 24120" fails.
  if (text.size() != 4 || !std::all_of(text.begin(), text.end(), is_digit)) return std::nullopt;
  return text;
}

}  // namespace

bool is_naca4_name(std::string_view name) { return match_naca4(name).has_value(); }

std::string naca4_digits(std::string_view name) {
  const std::optional<std::string_view> digits = match_naca4(name);
  if (!digits) {
    throw ValueError("Expected a NACA four-digit profile, got `" + std::string(name) + "`.");
  }
  return std::string(*digits);
}

void check_naca4_camber_location(std::string_view digits, std::string_view name) {
  const double m = digit(digits[0]) / 100.0;
  const double p = digit(digits[1]) / 10.0;
  // p is never negative, so this rejects only a nonzero first digit with a zero second digit; the
  // forward camber branch divides by p squared.
  if (m > 0.0 && p <= 0.0) {
    throw ValueError("Invalid NACA four-digit camber location in `" + std::string(name) + "`.");
  }
}

numerics::Contour naca4_contour(std::string_view digits, std::string_view name,
                                long long target_points) {
  check_naca4_camber_location(digits, name);
  const double m = digit(digits[0]) / 100.0;
  const double p = digit(digits[1]) / 10.0;
  const double t = (10.0 * digit(digits[2]) + digit(digits[3])) / 100.0;
  // target_points 160 gives 81 stations, raised to 101; 400 gives 201.
  const size_t n = static_cast<size_t>(std::max<long long>(101, target_points / 2 + 1));
  const double step = std::numbers::pi / static_cast<double>(n - 1);
  std::vector<numerics::Point> upper(n), lower(n);
  for (size_t i = 0; i < n; ++i) {
    // The last angle is exactly pi, so the final station is x = 1 even if (n - 1) * step rounds
    // short.
    const double beta = i + 1 == n ? std::numbers::pi : static_cast<double>(i) * step + 0.0;
    const double x = 0.5 * (1.0 - std::cos(beta));
    // The coefficients sum to zero at x = 1 (0.2969 - 0.1260 - 0.3516 + 0.2843 - 0.1036), which
    // closes the trailing edge.
    const double y_t = 5.0 * t *
                       (0.2969 * std::sqrt(x) - 0.1260 * x - 0.3516 * std::pow(x, 2.0) +
                        0.2843 * std::pow(x, 3.0) - 0.1036 * std::pow(x, 4.0));
    double y_c = 0.0, slope = 0.0;
    if (m > 0.0) {
      // Both branches give slope 0 at x = p, and y_c is 0 at x = 0 and at x = 1.
      if (x < p) {
        y_c = m / std::pow(p, 2.0) * (2.0 * p * x - std::pow(x, 2.0));
        slope = 2.0 * m / std::pow(p, 2.0) * (p - x);
      } else {
        y_c = m / std::pow(1.0 - p, 2.0) * ((1.0 - 2.0 * p) + 2.0 * p * x - std::pow(x, 2.0));
        slope = 2.0 * m / std::pow(1.0 - p, 2.0) * (p - x);
      }
    }
    const double theta = std::atan(slope);
    // Thickness is laid off normal to the camber line; with m = 0, theta is 0 and the points are
    // (x, ±y_t).
    upper[i] = {x - y_t * std::sin(theta), y_c + y_t * std::cos(theta)};
    lower[i] = {x + y_t * std::sin(theta), y_c - y_t * std::cos(theta)};
  }
  numerics::Contour contour(upper.rbegin(), upper.rend());
  // The upper surface runs from trailing edge to leading edge. The lower surface starts at index 1
  // because both share the leading-edge point (0, 0), giving 2n - 1 rows.
  contour.insert(contour.end(), lower.begin() + 1, lower.end());
  return contour;
}

Naca4Dat naca4_dat(std::string_view name, long long target_points) {
  const std::string digits = naca4_digits(name);
  numerics::check_target_points(target_points);
  const numerics::Contour contour = naca4_contour(digits, name, target_points);
  Naca4Dat dat;
  dat.canonical_name = "naca" + digits;
  dat.text = format_standard_dat(
      dat.canonical_name, numerics::standardize_airfoil_points(contour, target_points));
  return dat;
}

}  // namespace kelvane::airfoil
