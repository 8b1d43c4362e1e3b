/*
 * Binds the OpenFOAM case helpers to the host. It chooses a solver name and a wall-function flag
 * from flow conditions, computes pressure-profile reference values and plot suffixes, copies
 * solver files, rewrites the RAS model lines of the turbulence properties file, and stages a
 * warm-start field. Each function converts host arguments with host semantics (str(), float(),
 * strip, lower) while holding the GIL. It then releases the GIL for file work done in the openfoam
 * helpers and maps their failures back to host exceptions such as shutil.Error.
 */
#include "kelvane_base/bind_openfoam.hpp"

#include <string>
#include <string_view>

#include "common/atomic_file.hpp"
#include "common/text_file.hpp"
#include "kelvane_base/convert.hpp"
#include "kelvane_base/gil.hpp"
#include "openfoam/selection.hpp"
#include "openfoam/solver_files.hpp"
#include "openfoam/turbulence_model.hpp"
#include "openfoam/warm_start.hpp"

namespace kelvane::py {
namespace {

namespace of = kelvane::openfoam;

// The host's text.strip() (and .lower() when asked) of str(value).
nb::str stripped_text(nb::handle value, bool lower) {
  nb::object text = to_text(value).attr("strip")();
  if (lower) text = text.attr("lower")();
  return nb::borrow<nb::str>(text);
}

bool equals(nb::handle text, const char* ascii) {
  // Comparison with an ASCII string sets no error, so any mismatch simply gives false.
  return PyUnicode_CompareWithASCIIString(text.ptr(), ascii) == 0;
}

// The UTF-8 of a text, or nothing for text holding lone surrogates.
std::string utf8_or_empty(nb::handle text) {
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
  // Lone surrogates make UTF-8 encoding fail; the pending error is cleared so that the failure
  // shows only as a name that does not match.
  if (data == nullptr) {
    PyErr_Clear();
    return std::string("\xff");  // matches no valid name or setting
  }
  return std::string(data, static_cast<size_t>(size));
}

// shutil.Error([(src, dst, reason), ...]) for the failed entries of a tree copy.
[[noreturn]] void raise_tree_copy_error(const of::TreeCopyError& e) {
  nb::list failures;
  for (const of::TreeCopyFailure& f : e.failures()) {
    failures.append(nb::make_tuple(fs_text(f.src), fs_text(f.dst), fs_text(f.reason)));
  }
  nb::object error = nb::module_::import_("shutil").attr("Error")(failures);
  // The instance is set as the pending exception with its own type, and python_error picks it up,
  // so the host receives the shutil.Error object carrying its list of (src, dst, reason) tuples.
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
  throw nb::python_error();
}

}  // namespace

nb::list pressure_profile_plot_suffixes(nb::handle fractions) {
  nb::list suffixes;
  for (nb::handle item : fractions) {
    // Each element goes through the host's float(), so ints, numeric strings and any other
    // float-convertible values are accepted.
    const std::string suffix = of::plot_suffix(host_float(item));
    suffixes.append(utf8_text(suffix));
  }
  return suffixes;
}

nb::dict compute_pressure_profile_reference_values(nb::handle mach_number, nb::handle temperature,
                                                   nb::handle gas_constant,
                                                   nb::handle heat_capacity_ratio) {
  // All four inputs are converted with host float() in argument order before the computation, so
  // the first unconvertible one raises.
  const double mach = host_float(mach_number);
  const double t = host_float(temperature);
  const double r = host_float(gas_constant);
  const double gamma = host_float(heat_capacity_ratio);
  const of::PressureReference values = of::pressure_reference_values(mach, t, r, gamma);
  nb::dict result;
  result["reference_pressure"] = nb::float_(values.reference_pressure);
  result["pressure_coefficient_scale"] = nb::float_(values.pressure_coefficient_scale);
  result["rho0"] = nb::float_(values.rho0);
  result["u0"] = nb::float_(values.u0);
  return result;
}

nb::str resolve_solver_name(nb::handle solver_name, nb::handle mach_number,
                            nb::handle supersonic_solver_name, nb::handle transonic_mach_boundary) {
  const double mach = host_float(mach_number);
  const double boundary = host_float(transonic_mach_boundary);
  const nb::str supersonic = to_text(supersonic_solver_name);
  // An empty band from the Mach lookup selects the caller's supersonic solver name.
  const std::string_view band = of::default_solver_name(mach, boundary, {});
  const nb::str default_name = band.empty() ? supersonic : utf8_text(band);
  nb::str name = default_name;
  if (!solver_name.is_none()) {
    const nb::str explicit_name = stripped_text(solver_name, false);
    const nb::object lowered = explicit_name.attr("lower")();
    // An explicit name counts only when it is non-empty after stripping and is not none or null in
    // any letter case. For example, " None " strips to "None", lowers to "none" and falls back to
    // the default.
    if (nb::len(explicit_name) != 0 && !equals(lowered, "none") && !equals(lowered, "null")) {
      name = explicit_name;
    }
  }
  // The default is validated as well, so an unsupported supersonic name also raises; %U quotes the
  // name as host text.
  if (of::is_valid_solver_name(utf8_or_empty(name))) return name;
  PyErr_Format(PyExc_ValueError, "Unsupported solver_name `%U`. Expected one of: %s", name.ptr(),
               std::string(of::valid_solver_names_text()).c_str());
  throw nb::python_error();
}

nb::int_ resolve_use_wall_functions(nb::handle use_wall_functions, nb::handle y_plus, nb::handle d0,
                                    nb::handle y_plus_threshold) {
  const of::WallFunctionSetting setting =
      use_wall_functions.is_none()
          ? of::WallFunctionSetting::kAuto
          : of::wall_function_setting(utf8_or_empty(stripped_text(use_wall_functions, true)));
  // An explicit on or off setting wins over the flow figures; otherwise the automatic rule below
  // runs.
  if (setting == of::WallFunctionSetting::kOn) return nb::int_(1);
  if (setting == of::WallFunctionSetting::kOff) return nb::int_(0);
  if (!d0.is_none()) {
    try {
      // A positive d0 turns wall functions off. Zero, a negative value, or a value that is not a
      // number falls through to the y+ test.
      if (host_float(d0) > 0.0) return nb::int_(0);
    } catch (nb::python_error& e) {
      // A height that is no number counts as not prescribed; an overflow still fails.
      if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError)) throw;
    }
  }
  if (y_plus.is_none()) return nb::int_(0);
  const double target = host_float(y_plus);
  const double threshold = host_float(y_plus_threshold);
  // A y+ at or above the threshold enables wall functions, so y+ 30 with threshold 30 gives 1.
  return nb::int_(target >= threshold ? 1 : 0);
}

void copy_solver_files(nb::handle case_dir, nb::handle solver_name) {
  // The case_dir argument is checked before the solver name, so a wrong case_dir type is reported
  // first; the path itself comes from fs_path below.
  text_or_none("case_dir", case_dir);
  const std::string name = of::checked_solver_name(fs_path(to_text(solver_name)));
  const std::string case_path = fs_path(case_dir);
  try {
    // GilRelease sits inside the try, so its destructor retakes the GIL during unwinding before
    // the handler builds host objects.
    GilRelease release;
    of::copy_solver_files(case_path, name);
  } catch (const of::TreeCopyError& e) {
    raise_tree_copy_error(e);
  }
}

void write_turbulence_model(nb::handle case_dir, nb::handle turbulence_model) {
  const std::string path = of::turbulence_properties_path(fs_path(to_text(case_dir)));
  std::string content;
  {
    GilRelease release;
    content = kelvane::read_binary_file(path);
  }
  // The host's strict decoding, so that bad bytes raise its own UnicodeDecodeError.
  PyObject* decoded =
      PyUnicode_DecodeUTF8(content.data(), static_cast<Py_ssize_t>(content.size()), "strict");
  if (decoded == nullptr) throw nb::python_error();
  Py_DECREF(decoded);
  // The model's text is needed only for the rewrite, so a file that cannot be read fails
  // first; a text UTF-8 cannot encode still fails before the file is touched.
  const std::string model = utf8_of(to_text(turbulence_model));
  // The GIL stays released until the function ends, covering both the rewrite and the atomic
  // replacement.
  GilRelease release;
  kelvane::replace_file_atomically(path, of::replace_ras_model_lines(content, model));
}

nb::dict stage_warm_start_field(nb::handle initialize_from, nb::handle work_dir,
                                nb::handle dst_case_dir) {
  // All three paths are converted before the GIL is released; initialize_from is reported back as
  // the str() text given, not as the converted path.
  const nb::str source_text = to_text(initialize_from);
  const std::string source = fs_path(source_text);
  const std::string work = fs_path(to_text(work_dir));
  const std::string destination = fs_path(to_text(dst_case_dir));
  of::WarmStartResult staged;
  {
    GilRelease release;  // listing, copying and waiting for mapFields
    staged = of::stage_warm_start_field(source, work, destination);
  }
  nb::list fields;
  for (const std::string& field : staged.staged_fields) fields.append(fs_text(field));
  nb::dict result;
  result["initialize_from"] = source_text;
  result["method"] = utf8_text(staged.method);
  result["src_time"] = fs_text(staged.src_time);
  result["staged_fields"] = fields;
  return result;
}

}  // namespace kelvane::py
