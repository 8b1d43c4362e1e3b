// OpenFOAM case preparation as module functions: warm start, solver templates, turbulence
// model, and the selection rules for solver, wall functions and pressure-profile references.
#pragma once

#include <nanobind/nanobind.h>

namespace kelvane::py {

namespace nb = nanobind;

// pressure_profile_plot_suffixes(fractions): "span_<percent>%" for each span fraction.
nb::list pressure_profile_plot_suffixes(nb::handle fractions);

// compute_pressure_profile_reference_values(mach_number, temperature=300.0,
// gas_constant=287.0, heat_capacity_ratio=1.4): the four reference values, in key order.
nb::dict compute_pressure_profile_reference_values(nb::handle mach_number, nb::handle temperature,
                                                   nb::handle gas_constant,
                                                   nb::handle heat_capacity_ratio);

// resolve_solver_name(solver_name, mach_number, supersonic_solver_name="DAHisaFoam",
// transonic_mach_boundary=0.4): the explicit solver or the Mach default, checked.
nb::str resolve_solver_name(nb::handle solver_name, nb::handle mach_number,
                            nb::handle supersonic_solver_name, nb::handle transonic_mach_boundary);

// resolve_use_wall_functions(use_wall_functions, y_plus=None, d0=None, y_plus_threshold=5.0):
// the integer 1 or 0, converting only the numbers the chosen path needs.
nb::int_ resolve_use_wall_functions(nb::handle use_wall_functions, nb::handle y_plus, nb::handle d0,
                                    nb::handle y_plus_threshold);

// copy_solver_files(case_dir, solver_name): options/<solver_name> installed into the case.
void copy_solver_files(nb::handle case_dir, nb::handle solver_name);

// write_turbulence_model(case_dir, turbulence_model): the RASModel entries rewritten.
void write_turbulence_model(nb::handle case_dir, nb::handle turbulence_model);

// stage_warm_start_field(initialize_from, work_dir, dst_case_dir): the warm-start result.
nb::dict stage_warm_start_field(nb::handle initialize_from, nb::handle work_dir,
                                nb::handle dst_case_dir);

}  // namespace kelvane::py
