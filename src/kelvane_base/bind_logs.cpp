/*
 * Turns mesh-check and flow-solver logs into the dictionaries that BaseSkill's methods return, and
 * rates mesh metrics against pass and warning limits. The parsing and rating rules sit in the
 * logs::mesh and logs::flow helpers. The code here converts host arguments, reads and parses files
 * with the GIL released, and builds host objects from the parsed structs.
 * build_convergence_metrics reads a mapping shaped like parse_simulation_log's result, and
 * _assess_mesh_quality reads one shaped like parse_mesh_log's, but each accepts any object that
 * answers the same item lookups and get calls.
 */
#include "kelvane_base/bind_logs.hpp"

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "common/text_file.hpp"
#include "kelvane_base/convert.hpp"
#include "kelvane_base/gil.hpp"
#include "logs/flow/simulation_log.hpp"
#include "logs/mesh/mesh_log.hpp"
#include "logs/mesh/mesh_quality.hpp"

namespace kelvane::py {
namespace {

namespace mesh = kelvane::logs::mesh;
namespace flow = kelvane::logs::flow;

// Steals a new reference from the C API, raising the pending Python error for nullptr.
nb::object checked(PyObject* result) {
  // C API calls report failure by returning nullptr with an exception already set, and
  // python_error captures that pending exception, so every wrapped call raises the host's own
  // error type and message.
  if (result == nullptr) throw nb::python_error();
  return nb::steal(result);
}

nb::object float_or_none(const std::optional<double>& value) {
  return value ? nb::object(nb::float_(*value)) : nb::none();
}

// The host's int() of digits that a log pattern captured.
nb::object integer(const std::string& digits) {
  // Base-10 host conversion keeps counts of any size exact, with no C integer range to overflow,
  // and text that is not digits raises the host's ValueError.
  return checked(PyLong_FromString(digits.c_str(), nullptr, 10));
}

nb::list float_list(const std::vector<double>& values) {
  // The list is created at full length and each slot is filled once with PyList_SET_ITEM, which
  // takes over the reference that release() hands it, so no per-element reference counting is
  // needed.
  nb::list list = nb::borrow<nb::list>(checked(PyList_New(static_cast<Py_ssize_t>(values.size()))));
  for (size_t i = 0; i < values.size(); ++i) {
    PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i),
                    checked(PyFloat_FromDouble(values[i])).release().ptr());
  }
  return list;
}

// Reads a log named by a text argument, as the host's open(path, encoding="utf-8",
// errors="ignore") and read() would, and hands its text to `parse` without the GIL.
template <typename Parse>
auto parse_log_file(const char* argument, nb::handle path, Parse parse) {
  // The path is converted while the GIL is held; only the file read and the parse touch no host
  // objects, and only they run under GilRelease, which retakes the GIL when the function returns.
  const std::string os_path = fs_path(text_or_none(argument, path));
  GilRelease release;
  return parse(kelvane::read_named_text_file(os_path));
}

bool compare(nb::handle a, nb::handle b, int op) {
  const int result = PyObject_RichCompareBool(a.ptr(), b.ptr(), op);
  if (result < 0) throw nb::python_error();
  return result != 0;
}

nb::object item(nb::handle container, nb::handle key) {
  return checked(PyObject_GetItem(container.ptr(), key.ptr()));
}

nb::object last_item(nb::handle sequence) { return item(sequence, nb::int_(-1)); }

// `values[-1]` of the first non-empty sequence, else None.
nb::object last_of_first_nonempty(nb::handle preferred, nb::handle fallback) {
  if (truth(preferred)) return last_item(preferred);
  if (truth(fallback)) return last_item(fallback);
  return nb::none();
}

// float(thresholds[key][member]): one limit, converted as the host's float() does.
double limit(nb::handle thresholds, const std::string& key, const char* member) {
  nb::object value = item(item(thresholds, nb::str(key.c_str())), nb::str(member));
  return host_float(value);
}

// The limits of the rated metrics from None, the flat or the nested shape of thresholds.
std::array<mesh::Limits, 3> resolve_thresholds(nb::handle thresholds) {
  if (thresholds.is_none()) return mesh::kDefaultLimits;
  // The presence of the flat key max_nonorthogonality_pass picks the flat shape for every metric;
  // for a dict, PySequence_Contains tests key membership, and it returns -1 on error.
  const int flat =
      PySequence_Contains(thresholds.ptr(), nb::str("max_nonorthogonality_pass").ptr());
  if (flat < 0) throw nb::python_error();
  std::array<mesh::Limits, 3> limits;
  for (size_t i = 0; i < mesh::kRatedMetrics.size(); ++i) {
    // For a metric named M, the flat shape reads thresholds[M + "_pass"]["value"] and thresholds[M
    // + "_warning"]["value"], and the nested shape reads thresholds[M]["pass_limit"] and
    // thresholds[M]["warning_limit"]; a missing key raises the host's KeyError.
    const std::string metric(mesh::kRatedMetrics[i]);
    // Braced initialisers run in order: the pass limit is read and converted first.
    limits[i] = flat ? mesh::Limits{limit(thresholds, metric + "_pass", "value"),
                                    limit(thresholds, metric + "_warning", "value")}
                     : mesh::Limits{limit(thresholds, metric, "pass_limit"),
                                    limit(thresholds, metric, "warning_limit")};
  }
  return limits;
}

}  // namespace

nb::dict skill_parse_mesh_log(nb::handle, nb::handle mesh_log) {
  const mesh::MeshMetrics m = parse_log_file(
      "mesh_log", mesh_log, [](const std::string& text) { return mesh::parse_mesh_metrics(text); });
  nb::dict result;
  result["n_cells"] = m.n_cells ? integer(*m.n_cells) : nb::none();
  result["max_nonorthogonality"] = float_or_none(m.max_nonorthogonality);
  result["avg_nonorthogonality"] = float_or_none(m.avg_nonorthogonality);
  // Unlike the optional figures, the severe-face count is always present as captured digits, so it
  // is never None.
  result["severe_nonorthogonal_faces"] = integer(m.severe_nonorthogonal_faces);
  result["max_skewness"] = float_or_none(m.max_skewness);
  result["max_aspect_ratio"] = float_or_none(m.max_aspect_ratio);
  return result;
}

nb::dict skill_assess_mesh_quality(nb::handle, nb::handle metrics, nb::handle thresholds) {
  const std::array<mesh::Limits, 3> limits = resolve_thresholds(thresholds);
  std::array<mesh::Status, 3> statuses;
  nb::dict checks;
  for (size_t i = 0; i < mesh::kRatedMetrics.size(); ++i) {
    nb::str key(mesh::kRatedMetrics[i].data(), mesh::kRatedMetrics[i].size());
    // metrics.get gives None for a missing metric, and classify then receives the is_none flag
    // instead of running a comparison.
    nb::object value = metrics.attr("get")(key);
    const nb::float_ pass(limits[i].pass_limit), warning(limits[i].warning_limit);
    // The comparisons are passed as callables, so classify decides whether to run them. They use
    // host rich comparison against float limits: value < pass, then value <= warning, following
    // the host's rules for ints, floats and other numbers. A value that cannot be compared raises
    // its own TypeError.
    statuses[i] = mesh::classify(
        value.is_none(), [&] { return compare(value, pass, Py_LT); },
        [&] { return compare(value, warning, Py_LE); });
    nb::dict check;
    check["value"] = value;
    check["status"] = mesh::status_text(statuses[i]);
    check["rule"] = utf8_text(mesh::rule_text(limits[i]));
    checks[key] = check;
  }
  const mesh::Status overall = mesh::overall_status(statuses);
  nb::dict review;
  review["status"] = mesh::status_text(overall);
  review["checks"] = checks;
  review["note"] = utf8_text(mesh::review_note(statuses, overall));
  return review;
}

nb::dict skill_parse_simulation_log(nb::handle, nb::handle log_file) {
  const flow::SimulationLog log = parse_log_file("log_file", log_file, [](const std::string& text) {
    return flow::parse_simulation_log(text);
  });
  // values and time_op hold one list per coefficient, in kCoefficients order, and the keys below
  // read index 0 as cd, 1 as cl and 2 as cm.
  nb::list values[3], time_op[3];
  for (size_t k = 0; k < flow::kCoefficients.size(); ++k) {
    values[k] = float_list(log.coefficients[k].values);
    time_op[k] = float_list(log.coefficients[k].time_op);
  }
  nb::dict init_res;
  for (size_t f = 0; f < logs::kResidualFields.size(); ++f) {
    init_res[utf8_text(logs::kResidualFields[f])] = float_list(log.init_res[f]);
  }
  nb::dict result;
  result["cd"] = values[0];
  result["cl"] = values[1];
  result["cm"] = values[2];
  // The _inst keys refer to the same list objects as cd, cl and cm, so a change made through one
  // key shows under the other.
  result["cd_inst"] = values[0];
  result["cl_inst"] = values[1];
  result["cm_inst"] = values[2];
  result["cd_time_op"] = time_op[0];
  result["cl_time_op"] = time_op[1];
  result["cm_time_op"] = time_op[2];
  result["cd_stddev"] = float_or_none(log.cd_stddev);
  result["cl_stddev"] = float_or_none(log.cl_stddev);
  result["cd_slope"] = float_or_none(log.cd_slope);
  result["cl_slope"] = float_or_none(log.cl_slope);
  result["init_res"] = init_res;
  result["has_nan_inf"] = nb::bool_(log.has_nan_inf);
  result["n_primal_runs"] = nb::int_(log.n_primal_runs);
  return result;
}

nb::dict skill_build_convergence_metrics(nb::handle, nb::handle data, nb::handle tail_fraction) {
  // PyFloat_AsDouble accepts any object with __float__ or __index__. Because -1.0 is also a legal
  // result, failure is known only when an error is pending.
  const double fraction = PyFloat_AsDouble(tail_fraction.ptr());
  if (fraction == -1.0 && PyErr_Occurred()) throw nb::python_error();
  nb::object cd = item(data, nb::str("cd")), cl = item(data, nb::str("cl")),
             cm = item(data, nb::str("cm"));
  nb::object get = data.attr("get");
  nb::object cd_time_op = get("cd_time_op", nb::list()), cl_time_op = get("cl_time_op", nb::list()),
             cm_time_op = get("cm_time_op", nb::list());
  // The iteration count is the length of the cd series; the lengths of cl and cm are not compared
  // with it.
  const Py_ssize_t n_iterations = PyObject_Length(cd.ptr());
  if (n_iterations < 0) throw nb::python_error();
  nb::object tail_n = nb::int_(0);
  if (n_iterations > 0) {
    // PyLong_FromDouble truncates toward zero, and the count is then raised to at least 2. For
    // example, 100 iterations at 0.2 give 20, and 7 give int(1.4) = 1, which is raised to 2. An
    // empty series leaves 0, and a NaN fraction raises ValueError.
    tail_n = checked(PyLong_FromDouble(static_cast<double>(n_iterations) * fraction));
    if (!compare(tail_n, nb::int_(2), Py_GT)) tail_n = nb::int_(2);
  }
  nb::object log10 = nb::module_::import_("math").attr("log10");
  nb::dict drops;
  for (std::string_view field : logs::kResidualFields) {
    nb::str name = utf8_text(field);
    // init_res is a required key; a residual field missing from it counts as an empty series.
    nb::object residuals = item(data, nb::str("init_res")).attr("get")(name, nb::list());
    nb::object drop = nb::none();
    if (truth(residuals)) {
      nb::object last = last_item(residuals);
      // The drop in orders of magnitude is -log10 of the last initial residual, so 1e-5 gives 5.0.
      // An empty series, or a last value of zero or below, leaves None.
      if (compare(last, nb::float_(0.0), Py_GT))
        drop = checked(PyNumber_Negative(log10(last).ptr()));
    }
    drops[name] = drop;
  }
  nb::dict result;
  result["n_iterations"] = nb::int_(n_iterations);
  result["tail_fraction"] = nb::float_(fraction);
  result["tail_n"] = tail_n;
  // n_primal_runs, has_nan_inf and cd_stddev are read with item access and raise KeyError when
  // absent; cl_stddev and the slopes fall back to None.
  result["n_primal_runs"] = item(data, nb::str("n_primal_runs"));
  result["has_nan_inf"] = item(data, nb::str("has_nan_inf"));
  // Each final value prefers the last entry of the time-averaged series and falls back to the last
  // instantaneous value.
  result["final_cd"] = last_of_first_nonempty(cd_time_op, cd);
  result["final_cl"] = last_of_first_nonempty(cl_time_op, cl);
  result["final_cm"] = last_of_first_nonempty(cm_time_op, cm);
  result["cd_stddev"] = item(data, nb::str("cd_stddev"));
  result["cl_stddev"] = get("cl_stddev", nb::none());
  result["cd_slope"] = get("cd_slope", nb::none());
  result["cl_slope"] = get("cl_slope", nb::none());
  result["residual_drop_orders"] = drops;
  return result;
}

}  // namespace kelvane::py
