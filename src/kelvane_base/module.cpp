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
#include "kelvane_base/docstrings.hpp"
#include "kelvane_base/errors.hpp"

namespace nb = nanobind;
using namespace nb::literals;
using namespace kelvane::py;
namespace doc = kelvane::py::doc;

namespace {

// Defines the module function `name` with its help: signature line and docstring.
template <typename F, typename... Extra>
void def(nb::module_& m, const char* name, F&& f, const doc::Help& help, const Extra&... extra) {
  // Extra annotations go first, then nb::sig and the help text. nb::sig puts help.signature in the
  // docstring in place of the signature nanobind would build from the C++ types, so the argument
  // names and defaults passed as extra must be kept in step with that line by hand.
  m.def(name, std::forward<F>(f), extra..., nb::sig(help.signature), help.text);
}

// Binds `f` as the method `name` of `cls` with its help.
template <typename F, typename... Extra>
void method(nb::handle cls, const char* name, F&& f, const doc::Help& help, const Extra&... extra) {
  // Takes the same annotations in the same order as def above, but binds onto a class handle
  // through add_method, because BaseAgent and BaseSkill are nb::object handles from
  // make_plain_class rather than nb::class_ bindings.
  add_method(cls, name, std::forward<F>(f), extra..., nb::sig(help.signature), help.text);
}

}  // namespace

// Runs once, when kelvane_base is first imported; the steps run in the order written, and an
// exception at any of them fails the import.
NB_MODULE(kelvane_base, m) {
  // The error translator and the interrupt check are installed before every other step of the
  // import.
  register_error_translator();
  register_interrupt_check();

  // Host facilities and numpy first: without numpy the import fails here.
  import_host_facilities();
  // What calls keep and make with Python code is made now, before any call: a static made at
  // a first call from several threads at once could deadlock.
  prepare_history_reading();

  // _workflow_version stays callable, while WORKFLOW_VERSION holds the value computed here at
  // import; later calls of the function do not update the attribute.
  def(m, "_workflow_version", &workflow_version, doc::workflow_version);
  m.attr("WORKFLOW_VERSION") = workflow_version();

  // Module functions.
  m.attr("read_opt_hst") = documented_read_opt_hst(
      m,
      nb::cpp_function(&read_opt_hst, nb::scope(m), nb::name("read_opt_hst"), "hist_file"_a.none(),
                       "scaling_report_file"_a.none()),
      doc::read_opt_hst_documentation);
  // Every argument here and below carries .none(), so nanobind hands None to the C++ function as
  // it is; each function decides for itself what None means. Defaults such as record_indices=None
  // become Python objects once, when the binding is made.
  def(m, "extract_opt_hst_data", &extract_opt_hst_data, doc::extract_opt_hst_data,
      "records"_a.none(), "variables"_a.none(), "record_indices"_a.none() = nb::none());
  def(m, "openvsp_set_geom_parm", &openvsp_set_geom_parm, doc::openvsp_set_geom_parm,
      "vsp"_a.none(), "geom_id"_a.none(), "parm_name"_a.none(), "group_name"_a.none(),
      "value"_a.none());
  def(m, "openvsp_set_xsec_parm", &openvsp_set_xsec_parm, doc::openvsp_set_xsec_parm,
      "vsp"_a.none(), "xsec_id"_a.none(), "parm_name"_a.none(), "value"_a.none());
  def(m, "openvsp_raise_errors", &openvsp_raise_errors, doc::openvsp_raise_errors, "vsp"_a.none(),
      "context"_a.none());
  // wing_name defaults to the str "Wing" and area_fraction to the float 1.0; both must match what
  // doc::read_vsp_reference_geometry's signature line shows.
  def(m, "read_vsp_reference_geometry", &read_vsp_reference_geometry,
      doc::read_vsp_reference_geometry, "vsp3_path"_a.none(), "wing_name"_a.none() = "Wing",
      "area_fraction"_a.none() = 1.0);
  def(m, "pressure_profile_plot_suffixes", &pressure_profile_plot_suffixes,
      doc::pressure_profile_plot_suffixes, "fractions"_a.none());
  def(m, "compute_pressure_profile_reference_values", &compute_pressure_profile_reference_values,
      doc::compute_pressure_profile_reference_values, "mach_number"_a.none(),
      "temperature"_a.none() = 300.0, "gas_constant"_a.none() = 287.0,
      "heat_capacity_ratio"_a.none() = 1.4);
  // Only solver_name and mach_number are required; when omitted, supersonic_solver_name falls back
  // to "DAHisaFoam" and transonic_mach_boundary to 0.4.
  def(m, "resolve_solver_name", &resolve_solver_name, doc::resolve_solver_name,
      "solver_name"_a.none(), "mach_number"_a.none(),
      "supersonic_solver_name"_a.none() = "DAHisaFoam", "transonic_mach_boundary"_a.none() = 0.4);
  def(m, "resolve_use_wall_functions", &resolve_use_wall_functions, doc::resolve_use_wall_functions,
      "use_wall_functions"_a.none(), "y_plus"_a.none() = nb::none(), "d0"_a.none() = nb::none(),
      "y_plus_threshold"_a.none() = 5.0);
  def(m, "read_case_advanced_parameter", &read_case_advanced_parameter,
      doc::read_case_advanced_parameter, "case_dir"_a.none(), "skill_name"_a.none(),
      "parameter_name"_a.none(), "default"_a.none() = nb::none());
  def(m, "quoted_values", &quoted_values, doc::quoted_values, "values"_a.none());
  def(m, "sweep_to_x", &sweep_to_x, doc::sweep_to_x, "spanwise_z"_a.none(),
      "spanwise_sweep"_a.none());
  def(m, "interpolate_spanwise", &interpolate_spanwise, doc::interpolate_spanwise,
      "spanwise_z"_a.none(), "spanwise_values"_a.none(), "fractions"_a.none());
  def(m, "reference_geometry", &reference_geometry, doc::reference_geometry, "chords"_a.none(),
      "spans"_a.none(), "reference_area"_a.none(), "reference_length"_a.none());
  // The default "." is a relative path, so it is resolved against the process's working directory
  // when used, not at import.
  def(m, "detect_latest_time_folder", &detect_latest_time_folder, doc::detect_latest_time_folder,
      "case_dir"_a.none() = ".");
  // The patches and fields defaults are single strings whose parentheses and spaces are part of
  // the text, e.g. "(U p T rho nut)", not tuples of names.
  def(m, "export_optimization_boundary_vtks", &export_optimization_boundary_vtks,
      doc::export_optimization_boundary_vtks, "case_dir"_a.none() = ".",
      "patches"_a.none() = "(wing symmetry1 symmetry2)", "fields"_a.none() = "(U p T rho nut)");
  def(m, "export_optimization_structural_vtks", &export_optimization_structural_vtks,
      doc::export_optimization_structural_vtks, "case_dir"_a.none() = ".");
  def(m, "copy_solver_files", &copy_solver_files, doc::copy_solver_files, "case_dir"_a.none(),
      "solver_name"_a.none());
  def(m, "write_turbulence_model", &write_turbulence_model, doc::write_turbulence_model,
      "case_dir"_a.none(), "turbulence_model"_a.none());
  def(m, "stage_warm_start_field", &stage_warm_start_field, doc::stage_warm_start_field,
      "initialize_from"_a.none(), "work_dir"_a.none(), "dst_case_dir"_a.none());
  // Names with a leading underscore are bound under that name while the C++ function and its doc
  // entry have none, e.g. is_valid_airfoil_dat_content is exposed as
  // _is_valid_airfoil_dat_content.
  def(m, "_is_valid_airfoil_dat_content", &is_valid_airfoil_dat_content,
      doc::is_valid_airfoil_dat_content, "content"_a.none());
  def(m, "_parse_airfoil_dat_content", &parse_airfoil_dat_content, doc::parse_airfoil_dat_content,
      "content"_a.none());
  def(m, "_fit_natural_cubic_spline", &fit_natural_cubic_spline, doc::fit_natural_cubic_spline,
      "param"_a.none(), "values"_a.none());
  def(m, "_evaluate_natural_cubic_spline", &evaluate_natural_cubic_spline,
      doc::evaluate_natural_cubic_spline, "param"_a.none(), "values"_a.none(), "second"_a.none(),
      "query"_a.none());
  def(m, "_compute_pchip_tangents", &compute_pchip_tangents, doc::compute_pchip_tangents,
      "param"_a.none(), "values"_a.none());
  def(m, "_evaluate_cubic_hermite", &evaluate_cubic_hermite, doc::evaluate_cubic_hermite,
      "param"_a.none(), "values"_a.none(), "tangents"_a.none(), "query"_a.none());
  // target_points defaults to 200 here and in the four bindings below that take it; each default
  // is a separate literal, so changing one leaves the others at 200.
  def(m, "_standardize_airfoil_points", &standardize_airfoil_points,
      doc::standardize_airfoil_points, "points"_a.none(), "target_points"_a.none() = 200);
  def(m, "ensure_airfoil_dat_format", &ensure_airfoil_dat_format, doc::ensure_airfoil_dat_format,
      "dat_path"_a.none(), "target_points"_a.none() = 200);
  def(m, "_try_float", &try_float, doc::try_float, "s"_a.none());
  def(m, "_write_naca4_airfoil_dat", &write_naca4_airfoil_dat, doc::write_naca4_airfoil_dat,
      "airfoil_name"_a.none(), "save_path"_a.none(), "target_points"_a.none() = 200);
  // timeout 20, retries 5 and retry_delay 5 are Python ints; prepare_airfoil_profile below repeats
  // the same three defaults as its own copies.
  def(m, "download_airfoil_from_uiuc", &download_airfoil_from_uiuc, doc::download_airfoil_from_uiuc,
      "airfoil_name"_a.none(), "save_path"_a.none(), "timeout"_a.none() = 20,
      "retries"_a.none() = 5, "retry_delay"_a.none() = 5, "target_points"_a.none() = 200);
  def(m, "prepare_airfoil_profile", &prepare_airfoil_profile, doc::prepare_airfoil_profile,
      "airfoil_profile"_a.none(), "profiles_dir"_a.none() = "profiles",
      "target_points"_a.none() = 200, "timeout"_a.none() = 20, "retries"_a.none() = 5,
      "retry_delay"_a.none() = 5);
  def(m, "fit_airfoil_cst", &fit_airfoil_cst, doc::fit_airfoil_cst, "airfoil_name"_a.none(),
      "num_cst_coeffs"_a.none(), "profiles_dir"_a.none() = "profiles");
  def(m, "resolve_section_cst_coeffs", &resolve_section_cst_coeffs, doc::resolve_section_cst_coeffs,
      "airfoil_profiles"_a.none(), "n_cst_coeffs"_a.none(), "case_dir"_a.none());
  def(m, "validate_section_cst_coeffs", &validate_section_cst_coeffs,
      doc::validate_section_cst_coeffs, "cst_coeffs"_a.none(), "n_cst_coeffs"_a.none(),
      "n_sections"_a.none(), "label"_a.none() = "section");
  def(m, "convert_vsp3_to_cst", &convert_vsp3_to_cst, doc::convert_vsp3_to_cst, "case_dir"_a.none(),
      "n_cst_coeffs"_a.none(), "vsp3_filename"_a.none(), "geom_name"_a.none(),
      "xsec_indices"_a.none() = nb::none());

  // The skill registry.
  nb::object agent = make_plain_class(m, "BaseAgent");
  method(agent, "__init__", &agent_init, doc::agent::init, "name"_a.none());
  method(agent, "register_skill", &agent_register_skill, doc::agent::register_skill,
         "skill"_a.none());
  // skills is a builtins.property with only a getter: reading instance.skills calls agent_skills
  // with the instance, and assigning to it raises AttributeError. Its signature and help are
  // attached here directly rather than through method().
  nb::setattr(agent, "skills",
              nb::module_::import_("builtins")
                  .attr("property")(nb::cpp_function(
                      &agent_skills, nb::is_method(), nb::scope(agent), nb::name("skills"),
                      nb::sig(doc::agent::skills.signature), doc::agent::skills.text)));
  method(agent, "get_skill", &agent_get_skill, doc::agent::get_skill, "skill_name"_a.none());
  // BaseAgent is set on the module only after all its members are in place.
  m.attr("BaseAgent") = agent;

  // The base of every skill; methods in source order.
  nb::object skill = make_plain_class(m, "BaseSkill");
  // name, description and input_info are required; asset_package and prereq_skill default to None.
  method(skill, "__init__", &skill_init, doc::skill::init, "name"_a.none(), "description"_a.none(),
         "input_info"_a.none(), "asset_package"_a.none() = nb::none(),
         "prereq_skill"_a.none() = nb::none());
  method(skill, "get_input_info", &skill_get_input_info, doc::skill::get_input_info);
  method(skill, "get_asset_package", &skill_get_asset_package, doc::skill::get_asset_package);
  method(skill, "get_prereq_skill", &skill_get_prereq_skill, doc::skill::get_prereq_skill);
  method(skill, "load_advanced_parameters", &skill_load_advanced_parameters,
         doc::skill::load_advanced_parameters);
  method(skill, "parse_optimization_log", &skill_parse_optimization_log,
         doc::skill::parse_optimization_log, "log_file"_a.none());
  method(skill, "set_inputs", &skill_set_inputs, doc::skill::set_inputs, "inputs"_a.none());
  method(skill, "bind_case_dir", &skill_bind_case_dir, doc::skill::bind_case_dir,
         "case_dir"_a.none());
  // The keyword callers pass must equal the string "is2D" exactly; log_file defaults to
  // "log_mesh.txt".
  method(skill, "_build_box_local_refine_commands", &skill_build_box_local_refine_commands,
         doc::skill::build_box_local_refine_commands, "local_refine_box"_a.none(), "is2D"_a.none(),
         "log_file"_a.none() = "log_mesh.txt");
  method(skill, "_get_run_mode", &skill_get_run_mode, doc::skill::get_run_mode);
  method(skill, "_resolve_run_mode", &skill_resolve_run_mode, doc::skill::resolve_run_mode,
         "run_mode"_a.none() = nb::none());
  method(skill, "_append_workflow_commands", &skill_append_workflow_commands,
         doc::skill::append_workflow_commands, "phase"_a.none(), "script"_a.none() = nb::none());
  method(skill, "_write_workflow_script", &skill_write_workflow_script,
         doc::skill::write_workflow_script, "phase"_a.none(), "commands"_a.none());
  method(skill, "_ensure_hpc_job_script", &skill_ensure_hpc_job_script,
         doc::skill::ensure_hpc_job_script, "job_dir"_a.none() = nb::none());
  method(skill, "_submit_hpc_job", &skill_submit_hpc_job, doc::skill::submit_hpc_job,
         "job_dir"_a.none() = nb::none());
  // All arguments but commands are optional: detached and submit default to True and phase to
  // "run".
  method(skill, "_execute_commands", &skill_execute_commands, doc::skill::execute_commands,
         "commands"_a.none(), "run_mode"_a.none() = nb::none(), "detached"_a.none() = true,
         "phase"_a.none() = "run", "execution"_a.none() = nb::none(), "extra"_a.none() = nb::none(),
         "submit"_a.none() = true);
  method(skill, "_review_pending_run", &skill_review_pending_run, doc::skill::review_pending_run,
         "running_note"_a.none());
  method(skill, "parse_mesh_log", &skill_parse_mesh_log, doc::skill::parse_mesh_log,
         "mesh_log"_a.none());
  method(skill, "parse_simulation_log", &skill_parse_simulation_log,
         doc::skill::parse_simulation_log, "log_file"_a.none());
  method(skill, "build_convergence_metrics", &skill_build_convergence_metrics,
         doc::skill::build_convergence_metrics, "data"_a.none(), "tail_fraction"_a.none() = 0.2);
  method(skill, "_assess_mesh_quality", &skill_assess_mesh_quality, doc::skill::assess_mesh_quality,
         "metrics"_a.none(), "thresholds"_a.none() = nb::none());
  method(skill, "_start_wrapper_server", &skill_start_wrapper_server,
         doc::skill::start_wrapper_server, "mode"_a.none(), "port"_a.none(),
         "log_filename"_a.none(), "extra_args"_a.none() = "");
  method(skill, "_wrapper_server_running", &skill_wrapper_server_running,
         doc::skill::wrapper_server_running, "mode"_a.none(), "port"_a.none());
  // The gallery methods default to port 8001 and the trame and viewer methods to 8002. If one
  // launch default changes without its review or running check, the default calls look at
  // different ports.
  method(skill, "_launch_html_gallery", &skill_launch_html_gallery, doc::skill::launch_html_gallery,
         "html_filename"_a.none(), "image_files"_a.none(), "port"_a.none() = 8001,
         "plot_log_filename"_a.none() = "log_plot.txt",
         "server_log_filename"_a.none() = "log_html.txt");
  method(skill, "_launch_trame_view", &skill_launch_trame_view, doc::skill::launch_trame_view,
         "input_files"_a.none(), "port"_a.none() = 8002,
         "server_log_filename"_a.none() = "log_trame.txt");
  method(skill, "_review_html_gallery", &skill_review_html_gallery, doc::skill::review_html_gallery,
         "html_filename"_a.none(), "port"_a.none() = 8001);
  method(skill, "_review_trame_view", &skill_review_trame_view, doc::skill::review_trame_view,
         "port"_a.none() = 8002);
  method(skill, "_launch_viewer", &skill_launch_viewer, doc::skill::launch_viewer,
         "viewer_func"_a.none(), "kwargs"_a.none() = nb::none(), "port"_a.none() = 8002,
         "server_log_filename"_a.none() = "log_trame.txt");
  method(skill, "_viewer_running", &skill_viewer_running, doc::skill::viewer_running,
         "viewer_func"_a.none(), "port"_a.none() = 8002);
  // Every entry of doc::skill::phases is bound to the same skill_phase function under its own name
  // and help, so all phases share one C++ implementation.
  for (const doc::skill::Phase& phase : doc::skill::phases) {
    method(skill, phase.name, &skill_phase, phase.help);
  }
  m.attr("BaseSkill") = skill;
}
