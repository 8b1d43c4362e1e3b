// Selection rules from freestream values: the solver for a Mach number, the wall-function
// switch, and the pressure-profile reference values and plot suffixes.
#pragma once

#include <string>
#include <string_view>

namespace kelvane::openfoam {

// The default solver of the speed band of `mach` with the transonic boundary `boundary`:
// "DASimpleFoam" up to and including Mach 0.1, "DARhoSimpleFoam" below the boundary,
// "DARhoSimpleCFoam" below Mach 1.0, and `supersonic_solver_name` otherwise (NaN included).
std::string_view default_solver_name(double mach, double boundary,
                                     std::string_view supersonic_solver_name);

// Whether `name` is one of the four supported solver names (exact, case-sensitive).
bool is_valid_solver_name(std::string_view name);

// The supported solver names in ascending order, as the host prints a list of texts:
// "['DAHisaFoam', 'DARhoSimpleCFoam', 'DARhoSimpleFoam', 'DASimpleFoam']".
std::string_view valid_solver_names_text();

// The user's wall-function setting, already stripped and lower-cased.
enum class WallFunctionSetting { kOn, kOff, kAuto };

// Reads a stripped, lower-cased setting: "1", "0", or "", "auto", "none", "null" for the
// automatic choice. Throws ValueError "use_wall_functions must be 1, 0, or auto." otherwise.
WallFunctionSetting wall_function_setting(std::string_view setting);

// Freestream reference values of the pressure profiles.
struct PressureReference {
  double reference_pressure;
  double pressure_coefficient_scale;
  double rho0;
  double u0;
};

// The reference values for the given freestream. Throws ValueError "temperature must be
// positive.", "gas_constant must be positive.", "heat_capacity_ratio must be positive." or
// "pressure_coefficient_scale must be positive.", the first failing check in that order.
PressureReference pressure_reference_values(double mach_number, double temperature,
                                            double gas_constant, double heat_capacity_ratio);

// The plot suffix "span_<percent>%" of a span fraction: the integer text when the percentage
// lies within 1e-9 of an integer, the "%g" form otherwise. Throws OverflowError "cannot
// convert float infinity to integer" for an infinite percentage and ValueError "cannot
// convert float NaN to integer" for NaN, as the host's rounding does.
std::string plot_suffix(double fraction);

}  // namespace kelvane::openfoam
