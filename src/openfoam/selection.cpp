/*
 * Picks a default solver by Mach band, checks solver names, reads the wall-function switch, and
 * derives pressure-profile reference values and plot suffixes. The functions share no state. The
 * low-speed limit ties two of them together: at or below it, the incompressible solver is chosen
 * and the pressure references switch to zero reference pressure and unit density.
 */
#include "openfoam/selection.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "common/errors.hpp"

namespace kelvane::openfoam {
namespace {

// At or below this Mach, default_solver_name returns DASimpleFoam and pressure_reference_values
// takes reference pressure 0 and rho0 1.
constexpr double kLowSpeedLimit = 0.1;
constexpr double kSupersonicLimit = 1.0;
constexpr double kStandardPressure = 101325.0;

}  // namespace

// The checks run top-down. A boundary at or below 0.1 therefore leaves no DARhoSimpleFoam band,
// and one above 1.0 stretches that band past Mach 1 (Mach 1.2 with boundary 1.5 gives
// DARhoSimpleFoam). NaN fails every comparison and reaches the supersonic name.
std::string_view default_solver_name(double mach, double boundary,
                                     std::string_view supersonic_solver_name) {
  if (mach <= kLowSpeedLimit) return "DASimpleFoam";
  if (mach < boundary) return "DARhoSimpleFoam";
  if (mach < kSupersonicLimit) return "DARhoSimpleCFoam";
  return supersonic_solver_name;
}

bool is_valid_solver_name(std::string_view name) {
  static constexpr std::array<std::string_view, 4> kNames = {"DAHisaFoam", "DARhoSimpleCFoam",
                                                             "DARhoSimpleFoam", "DASimpleFoam"};
  for (std::string_view valid : kNames) {
    if (name == valid) return true;
  }
  return false;
}

std::string_view valid_solver_names_text() {
  return "['DAHisaFoam', 'DARhoSimpleCFoam', 'DARhoSimpleFoam', 'DASimpleFoam']";
}

WallFunctionSetting wall_function_setting(std::string_view setting) {
  if (setting == "1") return WallFunctionSetting::kOn;
  if (setting == "0") return WallFunctionSetting::kOff;
  if (setting.empty() || setting == "auto" || setting == "none" || setting == "null") {
    return WallFunctionSetting::kAuto;
  }
  throw ValueError("use_wall_functions must be 1, 0, or auto.");
}

PressureReference pressure_reference_values(double mach_number, double temperature,
                                            double gas_constant, double heat_capacity_ratio) {
  if (temperature <= 0.0) throw ValueError("temperature must be positive.");
  if (gas_constant <= 0.0) throw ValueError("gas_constant must be positive.");
  if (heat_capacity_ratio <= 0.0) throw ValueError("heat_capacity_ratio must be positive.");
  // With gamma 1.4, R 287 and T 300, the sound speed is about 347.19, so Mach 0.3 gives u0 of
  // about 104.157, and rho0 = 101325 / 86100, about 1.1768.
  const double sound_speed = std::sqrt((heat_capacity_ratio * gas_constant) * temperature);
  const double u0 = mach_number * sound_speed;
  const bool low_band = mach_number <= kLowSpeedLimit;
  const double reference_pressure = low_band ? 0.0 : kStandardPressure;
  const double rho0 = low_band ? 1.0 : kStandardPressure / (gas_constant * temperature);
  const double scale = ((0.5 * rho0) * u0) * u0;
  // Mach 0 gives scale 0, and for Mach 1e-200 the squared speed underflows to 0. A negative Mach
  // still passes, because u0 enters squared.
  if (scale <= 0.0) throw ValueError("pressure_coefficient_scale must be positive.");
  return {reference_pressure, scale, rho0, u0};
}

std::string plot_suffix(double fraction) {
  const double percent = fraction * 100.0;
  if (std::isinf(percent)) throw OverflowError("cannot convert float infinity to integer");
  if (std::isnan(percent)) throw ValueError("cannot convert float NaN to integer");
  // Ties to the even neighbour, as the host's round() does.
  const double rounded = std::nearbyint(percent);
  char buffer[400];
  // 0.07 * 100 is 7.000000000000001, which lies within the tolerance, so it prints as "7".
  if (std::fabs(percent - rounded) < 1e-9) {
    // The integer's exact digits: a double above 2^53 prints every digit of its value.
    const double value = rounded == 0.0 ? 0.0 : rounded;
    const auto r =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 0);
    return "span_" + std::string(buffer, r.ptr) + "%";
  }
  // printf's "%g" in the "C" locale, whatever locale the host has set.
  const auto r =
      std::to_chars(buffer, buffer + sizeof buffer, percent, std::chars_format::general, 6);
  return "span_" + std::string(buffer, r.ptr) + "%";
}

}  // namespace kelvane::openfoam
