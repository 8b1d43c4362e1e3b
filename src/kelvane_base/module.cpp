// The module kelvane_base: the import-time set-up and its interface, in definition order.
#include <nanobind/nanobind.h>

#include "kelvane_base/bind_airfoil.hpp"
#include "kelvane_base/bind_execution.hpp"
#include "kelvane_base/bind_geometry.hpp"
#include "kelvane_base/bind_history.hpp"
#include "kelvane_base/bind_logs.hpp"
#include "kelvane_base/bind_numerics.hpp"
#include "kelvane_base/bind_openfoam.hpp"
#include "kelvane_base/bind_openvsp.hpp"
#include "kelvane_base/bind_optimization_log.hpp"
#include "kelvane_base/bind_skill.hpp"
#include "kelvane_base/bind_viewers.hpp"
#include "kelvane_base/errors.hpp"

namespace nb = nanobind;
using namespace nb::literals;
using namespace kelvane::py;

NB_MODULE(kelvane_base, m) {
  register_error_translator();
  register_interrupt_check();

  // Host facilities and numpy first: without numpy the import fails here.
  import_host_facilities();

  m.def("_workflow_version", &workflow_version);
  m.attr("WORKFLOW_VERSION") = workflow_version();

  // Module functions.
  m.attr("read_opt_hst") = documented_read_opt_hst(
      m, nb::cpp_function(&read_opt_hst, nb::scope(m), nb::name("read_opt_hst"),
                          "hist_file"_a.none(), "scaling_report_file"_a.none()));
  m.def("extract_opt_hst_data", &extract_opt_hst_data, "records"_a.none(), "variables"_a.none(),
        "record_indices"_a.none() = nb::none());
  m.def("openvsp_set_geom_parm", &openvsp_set_geom_parm, "vsp"_a.none(), "geom_id"_a.none(),
        "parm_name"_a.none(), "group_name"_a.none(), "value"_a.none(),
        "Resolve a geometry parm id and set it to a scalar value.");
  m.def("openvsp_set_xsec_parm", &openvsp_set_xsec_parm, "vsp"_a.none(), "xsec_id"_a.none(),
        "parm_name"_a.none(), "value"_a.none(),
        "Resolve a cross-section parm id and set it to a scalar value.");
  m.def("openvsp_raise_errors", &openvsp_raise_errors, "vsp"_a.none(), "context"_a.none(),
        "Raise one combined exception if OpenVSP reported errors.");
  m.def("read_vsp_reference_geometry", &read_vsp_reference_geometry, "vsp3_path"_a.none(),
        "wing_name"_a.none() = "Wing", "area_fraction"_a.none() = 1.0,
        "Read aerodynamic reference area, length, and projected span from a named OpenVSP "
        "wing component.");
  m.def("pressure_profile_plot_suffixes", &pressure_profile_plot_suffixes, "fractions"_a.none());
  m.def("compute_pressure_profile_reference_values", &compute_pressure_profile_reference_values,
        "mach_number"_a.none(), "temperature"_a.none() = 300.0, "gas_constant"_a.none() = 287.0,
        "heat_capacity_ratio"_a.none() = 1.4);
  m.def("resolve_solver_name", &resolve_solver_name, "solver_name"_a.none(), "mach_number"_a.none(),
        "supersonic_solver_name"_a.none() = "DAHisaFoam", "transonic_mach_boundary"_a.none() = 0.4);
  m.def("resolve_use_wall_functions", &resolve_use_wall_functions, "use_wall_functions"_a.none(),
        "y_plus"_a.none() = nb::none(), "d0"_a.none() = nb::none(),
        "y_plus_threshold"_a.none() = 5.0);
  m.def("read_case_advanced_parameter", &read_case_advanced_parameter, "case_dir"_a.none(),
        "skill_name"_a.none(), "parameter_name"_a.none(), "default"_a.none() = nb::none());
  m.def("quoted_values", &quoted_values, "values"_a.none());
  m.def("sweep_to_x", &sweep_to_x, "spanwise_z"_a.none(), "spanwise_sweep"_a.none());
  m.def("interpolate_spanwise", &interpolate_spanwise, "spanwise_z"_a.none(),
        "spanwise_values"_a.none(), "fractions"_a.none());
  m.def("reference_geometry", &reference_geometry, "chords"_a.none(), "spans"_a.none(),
        "reference_area"_a.none(), "reference_length"_a.none());
  m.def("detect_latest_time_folder", &detect_latest_time_folder, "case_dir"_a.none() = ".");
  m.def("export_optimization_boundary_vtks", &export_optimization_boundary_vtks,
        "case_dir"_a.none() = ".", "patches"_a.none() = "(wing symmetry1 symmetry2)",
        "fields"_a.none() = "(U p T rho nut)");
  m.def("export_optimization_structural_vtks", &export_optimization_structural_vtks,
        "case_dir"_a.none() = ".");
  m.def("copy_solver_files", &copy_solver_files, "case_dir"_a.none(), "solver_name"_a.none());
  m.def("write_turbulence_model", &write_turbulence_model, "case_dir"_a.none(),
        "turbulence_model"_a.none());
  m.def("stage_warm_start_field", &stage_warm_start_field, "initialize_from"_a.none(),
        "work_dir"_a.none(), "dst_case_dir"_a.none());
  m.def("_is_valid_airfoil_dat_content", &is_valid_airfoil_dat_content, "content"_a.none());
  m.def("_parse_airfoil_dat_content", &parse_airfoil_dat_content, "content"_a.none());
  m.def("_fit_natural_cubic_spline", &fit_natural_cubic_spline, "param"_a.none(),
        "values"_a.none());
  m.def("_evaluate_natural_cubic_spline", &evaluate_natural_cubic_spline, "param"_a.none(),
        "values"_a.none(), "second"_a.none(), "query"_a.none());
  m.def("_compute_pchip_tangents", &compute_pchip_tangents, "param"_a.none(), "values"_a.none());
  m.def("_evaluate_cubic_hermite", &evaluate_cubic_hermite, "param"_a.none(), "values"_a.none(),
        "tangents"_a.none(), "query"_a.none());
  m.def("_standardize_airfoil_points", &standardize_airfoil_points, "points"_a.none(),
        "target_points"_a.none() = 200);
  m.def("ensure_airfoil_dat_format", &ensure_airfoil_dat_format, "dat_path"_a.none(),
        "target_points"_a.none() = 200);
  m.def("_try_float", &try_float, "s"_a.none());
  m.def("_write_naca4_airfoil_dat", &write_naca4_airfoil_dat, "airfoil_name"_a.none(),
        "save_path"_a.none(), "target_points"_a.none() = 200);
  m.def("download_airfoil_from_uiuc", &download_airfoil_from_uiuc, "airfoil_name"_a.none(),
        "save_path"_a.none(), "timeout"_a.none() = 20, "retries"_a.none() = 5,
        "retry_delay"_a.none() = 5, "target_points"_a.none() = 200);
  m.def("prepare_airfoil_profile", &prepare_airfoil_profile, "airfoil_profile"_a.none(),
        "profiles_dir"_a.none() = "profiles", "target_points"_a.none() = 200,
        "timeout"_a.none() = 20, "retries"_a.none() = 5, "retry_delay"_a.none() = 5);
  m.def("fit_airfoil_cst", &fit_airfoil_cst, "airfoil_name"_a.none(), "num_cst_coeffs"_a.none(),
        "profiles_dir"_a.none() = "profiles", "Fit CST coefficients to an airfoil profile.");
  m.def("resolve_section_cst_coeffs", &resolve_section_cst_coeffs, "airfoil_profiles"_a.none(),
        "n_cst_coeffs"_a.none(), "case_dir"_a.none(),
        "Fit CST coefficients for each requested section profile in one case-local profiles "
        "directory.");
  m.def("validate_section_cst_coeffs", &validate_section_cst_coeffs, "cst_coeffs"_a.none(),
        "n_cst_coeffs"_a.none(), "n_sections"_a.none(), "label"_a.none() = "section",
        "Validate the shared CST packing: two surfaces per section and n_cst_coeffs values per "
        "surface.");
  m.def("convert_vsp3_to_cst", &convert_vsp3_to_cst, "case_dir"_a.none(), "n_cst_coeffs"_a.none(),
        "vsp3_filename"_a.none(), "geom_name"_a.none(), "xsec_indices"_a.none() = nb::none(),
        "Convert selected OpenVSP airfoil sections in a case-local VSP3 file to CST.");

  // The skill registry.
  nb::object agent = make_plain_class(m, "BaseAgent");
  add_method(agent, "__init__", &agent_init, "name"_a.none());
  add_method(agent, "register_skill", &agent_register_skill, "skill"_a.none());
  nb::setattr(agent, "skills",
              nb::module_::import_("builtins")
                  .attr("property")(nb::cpp_function(&agent_skills, nb::is_method(),
                                                     nb::scope(agent), nb::name("skills"))));
  add_method(agent, "get_skill", &agent_get_skill, "skill_name"_a.none());
  m.attr("BaseAgent") = agent;

  // The base of every skill; methods in source order.
  nb::object skill = make_plain_class(m, "BaseSkill");
  add_method(skill, "__init__", &skill_init, "name"_a.none(), "description"_a.none(),
             "input_info"_a.none(), "asset_package"_a.none() = nb::none(),
             "prereq_skill"_a.none() = nb::none(),
             "Initialize one skill with its metadata and case-directory requirements.");
  add_method(skill, "get_input_info", &skill_get_input_info);
  add_method(skill, "get_asset_package", &skill_get_asset_package);
  add_method(skill, "get_prereq_skill", &skill_get_prereq_skill);
  add_method(skill, "load_advanced_parameters", &skill_load_advanced_parameters);
  add_method(skill, "parse_optimization_log", &skill_parse_optimization_log,
             "log_file"_a.none());
  add_method(skill, "set_inputs", &skill_set_inputs, "inputs"_a.none());
  add_method(skill, "bind_case_dir", &skill_bind_case_dir, "case_dir"_a.none());
  add_method(skill, "_build_box_local_refine_commands", &skill_build_box_local_refine_commands,
             "local_refine_box"_a.none(), "is2D"_a.none(), "log_file"_a.none() = "log_mesh.txt");
  add_method(skill, "_get_run_mode", &skill_get_run_mode);
  add_method(skill, "_resolve_run_mode", &skill_resolve_run_mode,
             "run_mode"_a.none() = nb::none());
  add_method(skill, "_append_workflow_commands", &skill_append_workflow_commands,
             "phase"_a.none(), "script"_a.none() = nb::none());
  add_method(skill, "_write_workflow_script", &skill_write_workflow_script, "phase"_a.none(),
             "commands"_a.none());
  add_method(skill, "_ensure_hpc_job_script", &skill_ensure_hpc_job_script,
             "job_dir"_a.none() = nb::none());
  add_method(skill, "_submit_hpc_job", &skill_submit_hpc_job, "job_dir"_a.none() = nb::none());
  add_method(skill, "_execute_commands", &skill_execute_commands, "commands"_a.none(),
             "run_mode"_a.none() = nb::none(), "detached"_a.none() = true,
             "phase"_a.none() = "run", "execution"_a.none() = nb::none(),
             "extra"_a.none() = nb::none(), "submit"_a.none() = true);
  add_method(skill, "_review_pending_run", &skill_review_pending_run, "running_note"_a.none());
  add_method(skill, "parse_mesh_log", &skill_parse_mesh_log, "mesh_log"_a.none());
  add_method(skill, "parse_simulation_log", &skill_parse_simulation_log, "log_file"_a.none());
  add_method(skill, "build_convergence_metrics", &skill_build_convergence_metrics, "data"_a.none(),
             "tail_fraction"_a.none() = 0.2);
  add_method(skill, "_assess_mesh_quality", &skill_assess_mesh_quality, "metrics"_a.none(),
             "thresholds"_a.none() = nb::none());
  add_method(skill, "_start_wrapper_server", &skill_start_wrapper_server, "mode"_a.none(),
             "port"_a.none(), "log_filename"_a.none(), "extra_args"_a.none() = "");
  add_method(skill, "_wrapper_server_running", &skill_wrapper_server_running, "mode"_a.none(),
             "port"_a.none());
  add_method(skill, "_launch_html_gallery", &skill_launch_html_gallery, "html_filename"_a.none(),
             "image_files"_a.none(), "port"_a.none() = 8001,
             "plot_log_filename"_a.none() = "log_plot.txt",
             "server_log_filename"_a.none() = "log_html.txt");
  add_method(skill, "_launch_trame_view", &skill_launch_trame_view, "input_files"_a.none(),
             "port"_a.none() = 8002, "server_log_filename"_a.none() = "log_trame.txt");
  add_method(skill, "_review_html_gallery", &skill_review_html_gallery, "html_filename"_a.none(),
             "port"_a.none() = 8001);
  add_method(skill, "_review_trame_view", &skill_review_trame_view, "port"_a.none() = 8002);
  add_method(skill, "_launch_viewer", &skill_launch_viewer, "viewer_func"_a.none(),
             "kwargs"_a.none() = nb::none(), "port"_a.none() = 8002,
             "server_log_filename"_a.none() = "log_trame.txt");
  add_method(skill, "_viewer_running", &skill_viewer_running, "viewer_func"_a.none(),
             "port"_a.none() = 8002);
  for (const char* phase :
       {"prepare", "review_prepare", "run", "review_run", "analyze", "review_analyze"}) {
    add_method(skill, phase, &skill_phase);
  }
  m.attr("BaseSkill") = skill;
}
