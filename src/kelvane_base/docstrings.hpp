// The help of every module function and method: the typed signature line that help(), the
// stub file and type checkers show (nanobind's signature override, which changes no argument
// conversion), and the docstring. Each entry is named after the Python name it documents.
#pragma once

namespace kelvane::py::doc {

struct Help {
  // "def name(parameter: type = default, ...) -> type", with module-qualified type names.
  const char* signature;
  // What the function is for, its arguments, what it returns and what it raises.
  const char* text;
};

// Module functions, in definition order.
extern const Help workflow_version;
// The documentation text of read_opt_hst, a function of the host's own kind: its untyped
// signature line, "--", then its docstring, which begins with the sentence that the
// function's interface fixes. Its typed signature line is in the stub's pattern file.
extern const char* const read_opt_hst_documentation;
extern const Help extract_opt_hst_data;
extern const Help openvsp_set_geom_parm;
extern const Help openvsp_set_xsec_parm;
extern const Help openvsp_raise_errors;
extern const Help read_vsp_reference_geometry;
extern const Help pressure_profile_plot_suffixes;
extern const Help compute_pressure_profile_reference_values;
extern const Help resolve_solver_name;
extern const Help resolve_use_wall_functions;
extern const Help read_case_advanced_parameter;
extern const Help quoted_values;
extern const Help sweep_to_x;
extern const Help interpolate_spanwise;
extern const Help reference_geometry;
extern const Help detect_latest_time_folder;
extern const Help export_optimization_boundary_vtks;
extern const Help export_optimization_structural_vtks;
extern const Help copy_solver_files;
extern const Help write_turbulence_model;
extern const Help stage_warm_start_field;
extern const Help is_valid_airfoil_dat_content;
extern const Help parse_airfoil_dat_content;
extern const Help fit_natural_cubic_spline;
extern const Help evaluate_natural_cubic_spline;
extern const Help compute_pchip_tangents;
extern const Help evaluate_cubic_hermite;
extern const Help standardize_airfoil_points;
extern const Help ensure_airfoil_dat_format;
extern const Help try_float;
extern const Help write_naca4_airfoil_dat;
extern const Help download_airfoil_from_uiuc;
extern const Help prepare_airfoil_profile;
extern const Help fit_airfoil_cst;
extern const Help resolve_section_cst_coeffs;
extern const Help validate_section_cst_coeffs;
extern const Help convert_vsp3_to_cst;

// BaseAgent's members.
namespace agent {
extern const Help init;
extern const Help register_skill;
extern const Help skills;
extern const Help get_skill;
}  // namespace agent

// BaseSkill's methods, in source order.
namespace skill {
extern const Help init;
extern const Help get_input_info;
extern const Help get_asset_package;
extern const Help get_prereq_skill;
extern const Help load_advanced_parameters;
extern const Help parse_optimization_log;
extern const Help set_inputs;
extern const Help bind_case_dir;
extern const Help build_box_local_refine_commands;
extern const Help get_run_mode;
extern const Help resolve_run_mode;
extern const Help append_workflow_commands;
extern const Help write_workflow_script;
extern const Help ensure_hpc_job_script;
extern const Help submit_hpc_job;
extern const Help execute_commands;
extern const Help review_pending_run;
extern const Help parse_mesh_log;
extern const Help parse_simulation_log;
extern const Help build_convergence_metrics;
extern const Help assess_mesh_quality;
extern const Help start_wrapper_server;
extern const Help wrapper_server_running;
extern const Help launch_html_gallery;
extern const Help launch_trame_view;
extern const Help review_html_gallery;
extern const Help review_trame_view;
extern const Help launch_viewer;
extern const Help viewer_running;

// The six phases that every skill overrides, with their method names.
struct Phase {
  const char* name;
  Help help;
};
extern const Phase phases[6];
}  // namespace skill

}  // namespace kelvane::py::doc
