// The skill framework as the host sees it: the version text, the agent registry, the
// skill state and its advanced parameters.
#pragma once

#include <nanobind/nanobind.h>

namespace kelvane::py {

namespace nb = nanobind;

// Imports the host facilities the library works with, numpy among them; a missing numpy
// fails the import of the module.
void import_host_facilities();

// _workflow_version(): the installed version of kelvane_base, else of kelvane, else
// "version error!".
nb::object workflow_version();

// quoted_values(values): the text form of each element, in order, unquoted.
nb::list quoted_values(nb::handle values);

// read_case_advanced_parameter(case_dir, skill_name, parameter_name, default=None).
nb::object read_case_advanced_parameter(nb::handle case_dir, nb::handle skill_name,
                                        nb::handle parameter_name, nb::handle fallback);

// Creates a plain class of the module: base object, metaclass type, no docstring.
nb::object make_plain_class(nb::module_& m, const char* name);

// Binds `f` as the method `name` of `cls`, replacing any attribute of that name.
template <typename F, typename... Extra>
void add_method(nb::handle cls, const char* name, F&& f, const Extra&... extra) {
  nb::setattr(cls, name,
              nb::cpp_function(std::forward<F>(f), nb::is_method(), nb::scope(cls),
                               nb::name(name), extra...));
}

// BaseAgent.
void agent_init(nb::handle self, nb::handle name);
void agent_register_skill(nb::handle self, nb::handle skill);
nb::list agent_skills(nb::handle self);
nb::object agent_get_skill(nb::handle self, nb::handle skill_name);

// BaseSkill: state, inputs, case binding, advanced parameters and the abstract phases.
void skill_init(nb::handle self, nb::handle name, nb::handle description, nb::handle input_info,
                nb::handle asset_package, nb::handle prereq_skill);
nb::object skill_get_input_info(nb::handle self);
nb::object skill_get_asset_package(nb::handle self);
nb::object skill_get_prereq_skill(nb::handle self);
void skill_load_advanced_parameters(nb::handle self);
void skill_set_inputs(nb::handle self, nb::handle inputs);
nb::object skill_bind_case_dir(nb::handle self, nb::handle case_dir);
void skill_phase(nb::handle self);

}  // namespace kelvane::py
