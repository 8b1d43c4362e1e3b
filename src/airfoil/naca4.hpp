// Analytic NACA four-digit sections with a closed trailing edge.
#pragma once

#include <string>
#include <string_view>

#include "numerics/contour.hpp"

namespace kelvane::airfoil {

// Whether `name` (UTF-8) is a NACA four-digit designation: "naca", optional white space
// (as the host's str.isspace() sees it) and four ASCII digits, after surrounding white space
// is stripped and letters lower-cased. Never throws.
bool is_naca4_name(std::string_view name);

// The four digits of a designation "naca", optional white space, four ASCII digits, matched
// against `name` (UTF-8) with surrounding white space stripped and letters lower-cased.
// Throws ValueError "Expected a NACA four-digit profile, got `<name>`." when it does not
// match, quoting `name` unchanged.
std::string naca4_digits(std::string_view name);

// Throws ValueError "Invalid NACA four-digit camber location in `<name>`." for a cambered
// section (first digit nonzero) whose camber location (second digit) is zero.
void check_naca4_camber_location(std::string_view digits, std::string_view name);

// The section of `digits` as a contour of 2n - 1 rows (trailing edge, upper surface, leading
// edge, lower surface, trailing edge), with n = max(101, target_points / 2 + 1) stations
// cosine-spaced from x = 0 to x = 1. Throws ValueError "Invalid NACA four-digit camber
// location in `<name>`." for a cambered section whose camber location is zero.
numerics::Contour naca4_contour(std::string_view digits, std::string_view name,
                                long long target_points);

// The standard-form DAT text of `name`'s section at `target_points` points, and its
// canonical name "naca" + digits. Throws ValueError as naca4_digits does, then
// "target_points must be at least 4.", then as naca4_contour does.
struct Naca4Dat {
  std::string canonical_name;
  std::string text;
};
Naca4Dat naca4_dat(std::string_view name, long long target_points);

}  // namespace kelvane::airfoil
