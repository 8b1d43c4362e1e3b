/*
 * Turns the C++ summary of an optimisation log into the dict the host receives. The log is parsed
 * with the GIL released. summary_dict then maps each field to a Python value, with an absent
 * optional number becoming None.
 */
#include "kelvane_base/bind_optimization_log.hpp"

#include <string>

#include "kelvane_base/convert.hpp"
#include "kelvane_base/gil.hpp"
#include "logs/optimization/optimization_summary.hpp"

namespace kelvane::py {
namespace {

namespace opt = kelvane::logs::optimization;

nb::object number_or_none(const std::optional<double>& value) {
  // A present value becomes a float, zero included; only an empty optional gives None.
  return value ? nb::object(nb::float_(*value)) : nb::none();
}

nb::list iteration_rows(const std::vector<opt::OptimizationIteration>& rows) {
  nb::list list;
  for (const opt::OptimizationIteration& row : rows) {
    // Each row becomes the 4-tuple (iteration, objective, feasibility, optimality); only the last
    // two may be None.
    list.append(nb::make_tuple(nb::int_(row.iteration), nb::float_(row.objective),
                               number_or_none(row.feasibility), number_or_none(row.optimality)));
  }
  return list;
}

nb::dict named_values(const opt::NamedValues& values) {
  nb::dict dict;
  // Dict assignment means that if a name occurs twice, its later value is the one kept.
  for (const auto& [name, value] : values) dict[utf8_text(name)] = nb::float_(value);
  return dict;
}

nb::dict summary_dict(const opt::OptimizationLogSummary& s) {
  nb::dict flow;
  for (size_t i = 0; i < logs::kResidualFields.size(); ++i) {
    // The drops are read by position in step with logs::kResidualFields, giving one key per
    // residual field in that order.
    flow[utf8_text(logs::kResidualFields[i])] = number_or_none(s.flow_residual_drop_orders[i]);
  }
  nb::dict d;
  d["optimizer"] = utf8_text(opt::optimizer_name(s.optimizer));
  // None when the log gave no exit status.
  d["exit_status"] = s.exit_status ? nb::object(utf8_text(*s.exit_status)) : nb::none();
  d["has_nan_inf"] = nb::bool_(s.has_nan_inf);
  d["opt_iters"] = iteration_rows(s.opt_iters);
  d["objective_initial"] = number_or_none(s.objective_initial);
  d["objective_final"] = number_or_none(s.objective_final);
  d["objective_reduction_pct"] = number_or_none(s.objective_reduction_pct);
  d["final_feasibility"] = number_or_none(s.final_feasibility);
  d["final_optimality"] = number_or_none(s.final_optimality);
  d["last_primal_converged"] = nb::bool_(s.last_primal_converged);
  d["last_tol_val"] = number_or_none(s.last_tol_val);
  d["last_tol_thr"] = number_or_none(s.last_tol_thr);
  d["flow_residual_drop_orders"] = flow;
  d["adjoint_residual_drop_orders"] = number_or_none(s.adjoint_residual_drop_orders);
  d["final_obj"] = named_values(s.final_obj);
  d["final_con"] = named_values(s.final_con);
  return d;
}

}  // namespace

nb::dict skill_parse_optimization_log(nb::handle, nb::handle log_file) {
  // Called for its argument check only; its result is discarded.
  text_or_none("log_file", log_file);
  const std::string path = fs_path(log_file);  // None fails here, as opening it does
  opt::OptimizationLogSummary summary;
  {
    GilRelease release;  // reading and scanning touch no Python object
    // The summary is assigned inside the block and converted only after it, once Python objects
    // may be touched again.
    summary = opt::parse_optimization_log(path);
  }
  return summary_dict(summary);
}

}  // namespace kelvane::py
