/*
 * Implements the skill framework that the module exposes as plain classes. An agent keeps a map
 * from skill name to skill. A skill keeps its declared input info, its resolved inputs, its bound
 * case directory and its advanced parameters as instance attributes. Advanced parameters come from
 * advanced_parameters.json in the case directory, read without the GIL and parsed by the host's
 * json module. skill_set_inputs resets case_dir to None, so a skill must be bound again after its
 * inputs change, and skill_load_advanced_parameters refuses until skill_bind_case_dir has run.
 */
#include "kelvane_base/bind_skill.hpp"

#include <string>

#include "common/errors.hpp"
#include "common/paths.hpp"
#include "common/text_file.hpp"
#include "kelvane_base/convert.hpp"
#include "kelvane_base/gil.hpp"

namespace kelvane::py {
namespace {

const char* const kAdvancedParametersFile = "advanced_parameters.json";

// Reads a JSON file as the host's open(path, encoding="utf-8", errors="ignore") followed
// by json.load would.
nb::object load_json_file(nb::handle path) {
  const std::string os_path = fs_path(path);
  std::string text;
  {
    GilRelease release;
    text = kelvane::read_text_file(os_path);
  }
  // json.loads raises its own decode error when the text is not valid JSON.
  return nb::module_::import_("json").attr("loads")(utf8_text(text));
}

nb::object advanced_parameters_path(nb::handle case_dir) {
  return nb::module_::import_("os.path").attr("join")(case_dir, kAdvancedParametersFile);
}

bool is_file(nb::handle path) { return kelvane::is_regular_file(fs_path(path)); }

// `a, b = item` with the host's errors for an item that is not a pair.
std::pair<nb::object, nb::object> unpack_pair(nb::handle item) {
  // PySequence_Tuple accepts any iterable. Only a TypeError from it is rewritten into the host's
  // unpack message, for example 5 gives "cannot unpack non-iterable int object"; other errors pass
  // through.
  PyObject* sequence = PySequence_Tuple(item.ptr());
  if (sequence == nullptr) {
    if (PyErr_ExceptionMatches(PyExc_TypeError)) {
      PyErr_Clear();
      PyErr_Format(PyExc_TypeError, "cannot unpack non-iterable %.200s object",
                   Py_TYPE(item.ptr())->tp_name);
    }
    throw nb::python_error();
  }
  nb::tuple pair = nb::steal<nb::tuple>(sequence);
  const size_t count = nb::len(pair);
  // For example, ('a',) gives "got 1", and ('a', 'b', 'c') gives the too-many message, which
  // carries no count.
  if (count < 2) {
    PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected 2, got %zu)", count);
    throw nb::python_error();
  }
  if (count > 2) {
    PyErr_SetString(PyExc_ValueError, "too many values to unpack (expected 2)");
    throw nb::python_error();
  }
  return {pair[0], pair[1]};
}

}  // namespace

void import_host_facilities() {
  // Each import is done only for its effect. The first failure stops the loop and propagates, so a
  // later name is never imported.
  for (const char* name :
       {"json", "math", "os", "re", "shlex", "shutil", "subprocess", "time", "urllib.request",
        "urllib.error", "glob", "importlib.metadata", "importlib.resources", "pathlib", "numpy"}) {
    nb::module_::import_(name);
  }
}

nb::object workflow_version() {
  nb::module_ metadata = nb::module_::import_("importlib.metadata");
  nb::handle not_found = metadata.attr("PackageNotFoundError");
  // Tried in this order; only PackageNotFoundError moves on to the next name, and any other error
  // propagates.
  for (const char* distribution : {"kelvane_base", "kelvane"}) {
    try {
      return metadata.attr("version")(distribution);
    } catch (nb::python_error& e) {
      if (!e.matches(not_found)) throw;
    }
  }
  return nb::str("version error!");
}

nb::list quoted_values(nb::handle values) {
  nb::list out;
  // Iterates values once, so a generator passed in is consumed.
  for (nb::handle value : values) out.append(to_text(value));
  return out;
}

nb::object read_case_advanced_parameter(nb::handle case_dir, nb::handle skill_name,
                                        nb::handle parameter_name, nb::handle fallback) {
  // case_dir is taken as str(case_dir) here, whereas skill_load_advanced_parameters joins the
  // bound value as it is.
  nb::object path = advanced_parameters_path(to_text(case_dir));
  // A missing file gives the fallback without reading anything; an existing file that is not valid
  // JSON raises.
  if (!is_file(path)) return nb::borrow(fallback);
  nb::object data = load_json_file(path);
  // A missing skill block acts as an empty dict.
  nb::object block = data.attr("get")(to_text(skill_name), nb::dict());
  nb::object entry = block.attr("get")(to_text(parameter_name));
  // Only a dict entry is looked into. For example, {"cells": 5} gives the fallback for cells,
  // {"cells": {"value": 5}} gives 5, and a dict without "value" gives the fallback.
  if (!PyDict_Check(entry.ptr())) return nb::borrow(fallback);
  return entry.attr("get")("value", fallback);
}

nb::object make_plain_class(nb::module_& m, const char* name) {
  nb::dict namespace_;
  // __module__ and __qualname__ make the class report this module and the given name.
  namespace_["__module__"] = nb::getattr(m, "__name__");
  namespace_["__qualname__"] = name;
  nb::handle type(reinterpret_cast<PyObject*>(&PyType_Type));
  nb::handle object(reinterpret_cast<PyObject*>(&PyBaseObject_Type));
  // Equivalent to type(name, (object,), namespace).
  return type(name, nb::make_tuple(object), namespace_);
}

void agent_init(nb::handle self, nb::handle name) {
  nb::setattr(self, "name", name);
  nb::setattr(self, "skill_map", nb::dict());
}

void agent_register_skill(nb::handle self, nb::handle skill) {
  nb::object name = nb::getattr(skill, "name");
  // Keyed by skill.name, so registering a second skill with the same name replaces the first.
  nb::getattr(self, "skill_map")[name] = skill;
}

nb::list agent_skills(nb::handle self) {
  // Follows the dict's insertion order, so skills come out in first-registration order.
  return nb::list(nb::getattr(self, "skill_map").attr("values")());
}

nb::object agent_get_skill(nb::handle self, nb::handle skill_name) {
  nb::object skill_map = nb::getattr(self, "skill_map");
  // Membership on the map tests its keys.
  int found = PySequence_Contains(skill_map.ptr(), skill_name.ptr());
  if (found < 0) throw nb::python_error();
  if (!found) {
    nb::str message = nb::str("Unknown {} skill: {}")
                          .format(to_text(nb::getattr(self, "name")), to_text(skill_name));
    PyErr_SetObject(PyExc_ValueError, message.ptr());
    throw nb::python_error();
  }
  return skill_map[skill_name];
}

void skill_init(nb::handle self, nb::handle name, nb::handle description, nb::handle input_info,
                nb::handle asset_package, nb::handle prereq_skill) {
  nb::setattr(self, "name", name);
  nb::setattr(self, "description", description);
  nb::setattr(self, "input_info", input_info);
  nb::setattr(self, "asset_package", asset_package);
  nb::setattr(self, "prereq_skill", prereq_skill);
  // Each instance gets fresh dicts, so skills share no inputs or parameters; case_dir starts
  // unbound.
  nb::setattr(self, "inputs", nb::dict());
  nb::setattr(self, "case_dir", nb::none());
  nb::setattr(self, "adv_params", nb::dict());
}

nb::object skill_get_input_info(nb::handle self) { return nb::getattr(self, "input_info"); }

nb::object skill_get_asset_package(nb::handle self) { return nb::getattr(self, "asset_package"); }

nb::object skill_get_prereq_skill(nb::handle self) { return nb::getattr(self, "prereq_skill"); }

void skill_load_advanced_parameters(nb::handle self) {
  nb::object case_dir = nb::getattr(self, "case_dir");
  if (case_dir.is_none()) {
    throw kelvane::ValueError(
        "Cannot load advanced parameters before the case directory is bound.");
  }
  nb::object path = advanced_parameters_path(case_dir);
  if (!is_file(path)) {
    nb::str message = nb::str("Missing advanced parameters file: {}").format(path);
    PyErr_SetObject(PyExc_FileNotFoundError, message.ptr());
    throw nb::python_error();
  }
  nb::object data = load_json_file(path);
  // The block is chosen by the skill's own name, and a missing block gives an empty dict.
  nb::object block = data.attr("get")(nb::getattr(self, "name"), nb::dict());
  nb::setattr(self, "adv_params", block);
}

void skill_set_inputs(nb::handle self, nb::handle inputs) {
  nb::handle dict_type(reinterpret_cast<PyObject*>(&PyDict_Type));
  // dict(inputs) builds a new dict, so the defaults filled in below never change the caller's
  // mapping.
  nb::object resolved = dict_type(inputs);
  nb::object items = nb::getattr(self, "input_info").attr("items")();
  for (nb::handle item : items) {
    auto [input_name, meta] = unpack_pair(item);
    int present = PyDict_Contains(resolved.ptr(), input_name.ptr());
    if (present < 0) throw nb::python_error();
    // An input given explicitly wins over any default.
    if (present) continue;
    nb::object default_value = meta.attr("get")("default");
    // A text default starting with $prereq. is not filled in, so that input stays absent from
    // resolved.
    if (PyUnicode_Check(default_value.ptr()) &&
        nb::cast<bool>(default_value.attr("startswith")("$prereq."))) {
      continue;
    }
    // meta.get("default") gives None both for a missing key and for a None default. The membership
    // test separates the two cases, so an explicit None default is stored.
    int has_default = PySequence_Contains(meta.ptr(), nb::str("default").ptr());
    if (has_default < 0) throw nb::python_error();
    if (has_default) resolved[input_name] = default_value;
  }
  nb::setattr(self, "inputs", resolved);
  // Any earlier binding is dropped whenever inputs are set.
  nb::setattr(self, "case_dir", nb::none());
}

nb::object skill_bind_case_dir(nb::handle self, nb::handle case_dir) {
  // PyOS_FSPath accepts str, bytes or an os.PathLike and returns str or bytes; anything else
  // raises TypeError.
  nb::object path = nb::steal(PyOS_FSPath(case_dir.ptr()));
  if (!path.is_valid()) throw nb::python_error();
  // A bytes path stays bytes: its raw bytes are made absolute and stored as bytes, so case_dir
  // keeps the caller's kind.
  if (PyBytes_Check(path.ptr())) {
    std::string raw(PyBytes_AS_STRING(path.ptr()),
                    static_cast<size_t>(PyBytes_GET_SIZE(path.ptr())));
    std::string absolute = kelvane::absolute_path(raw);
    nb::setattr(self, "case_dir", nb::bytes(absolute.data(), absolute.size()));
  } else {
    nb::setattr(self, "case_dir", fs_text(kelvane::absolute_path(fs_path(path))));
  }
  // Returns the stored attribute, the absolute form rather than the argument.
  return nb::getattr(self, "case_dir");
}

void skill_phase(nb::handle) {
  // Each abstract phase raises a bare NotImplementedError.
  PyErr_SetNone(PyExc_NotImplementedError);
  throw nb::python_error();
}

}  // namespace kelvane::py
