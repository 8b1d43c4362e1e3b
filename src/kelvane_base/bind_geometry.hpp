// OpenVSP geometry and CST as the host sees them: wing reference geometry, planform helpers,
// CST fits and their packing, and the conversion of VSP3 sections to CST.
#pragma once

#include <nanobind/nanobind.h>

namespace kelvane::py {

namespace nb = nanobind;

// os.path.isfile(path) for a text path: whether it names an existing regular file, links
// followed. A text that the operating system cannot be given (a NUL byte, a lone surrogate)
// names none.
bool names_regular_file(nb::handle path);

// read_vsp_reference_geometry(vsp3_path, wing_name="Wing", area_fraction=1.0): the dict
// {reference_area, reference_length, reference_span} of the one wing so named.
nb::dict read_vsp_reference_geometry(nb::handle vsp3_path, nb::handle wing_name,
                                     nb::handle area_fraction);

// sweep_to_x(spanwise_z, spanwise_sweep): cumulative leading-edge offsets, 0.0 first.
nb::list sweep_to_x(nb::handle spanwise_z, nb::handle spanwise_sweep);

// interpolate_spanwise(spanwise_z, spanwise_values, fractions): one value per fraction on
// the line through the first and the last station.
nb::list interpolate_spanwise(nb::handle spanwise_z, nb::handle spanwise_values,
                              nb::handle fractions);

// reference_geometry(chords, spans, reference_area, reference_length): (area, length).
nb::tuple reference_geometry(nb::handle chords, nb::handle spans, nb::handle reference_area,
                             nb::handle reference_length);

// fit_airfoil_cst(airfoil_name, num_cst_coeffs, profiles_dir="profiles"): {"upper": array,
// "lower": array} fitted by OpenVSP to the staged profile.
nb::dict fit_airfoil_cst(nb::handle airfoil_name, nb::handle num_cst_coeffs,
                         nb::handle profiles_dir);

// resolve_section_cst_coeffs(airfoil_profiles, n_cst_coeffs, case_dir): the shared CST
// packing of the sections' profiles, fitted in <case_dir>/profiles.
nb::list resolve_section_cst_coeffs(nb::handle airfoil_profiles, nb::handle n_cst_coeffs,
                                    nb::handle case_dir);

// validate_section_cst_coeffs(cst_coeffs, n_cst_coeffs, n_sections, label="section"):
// ValueError when the packing's length is not 2 x n_sections x n_cst_coeffs.
void validate_section_cst_coeffs(nb::handle cst_coeffs, nb::handle n_cst_coeffs,
                                 nb::handle n_sections, nb::handle label);

// convert_vsp3_to_cst(case_dir, n_cst_coeffs, vsp3_filename, geom_name, xsec_indices=None):
// fits the chosen sections of the geometry to CST and rewrites the VSP3 file in place.
void convert_vsp3_to_cst(nb::handle case_dir, nb::handle n_cst_coeffs, nb::handle vsp3_filename,
                         nb::handle geom_name, nb::handle xsec_indices);

}  // namespace kelvane::py
