// Optimisation history reading and extraction, the latest time folder and the result exports.
#pragma once

#include <nanobind/nanobind.h>

namespace kelvane::py {

namespace nb = nanobind;

// Makes what read_opt_hst keeps for the life of the process and makes with Python code (the
// decoding's classes, the report's JSON scanner). Called once, when the module is imported.
void prepare_history_reading();

// read_opt_hst(hist_file, scaling_report_file): the major iterations of a pyOptSparse history
// in model units, as a list of history records.
nb::list read_opt_hst(nb::handle hist_file, nb::handle scaling_report_file);

// read_opt_hst as the module exports it: a function whose __doc__ is its documentation text
// (nanobind would put the signature first) and whose __text_signature__ gives the parameters.
// `documentation` is "<signature line>\n--\n\n<docstring>" and must outlive the module.
// Calls go to the nanobind function `implementation`, which converts the arguments.
nb::object documented_read_opt_hst(nb::module_& m, nb::object implementation,
                                   const char* documentation);

// extract_opt_hst_data(records, variables, record_indices=None): the requested variables of
// the selected records.
nb::list extract_opt_hst_data(nb::handle records, nb::handle variables, nb::handle record_indices);

// detect_latest_time_folder(case_dir="."): the name of the latest optimisation time folder.
nb::str detect_latest_time_folder(nb::handle case_dir);

// export_optimization_boundary_vtks(case_dir=".", patches=..., fields=...): baseline and
// optimised boundary files exported with foamToVTK.
nb::dict export_optimization_boundary_vtks(nb::handle case_dir, nb::handle patches,
                                           nb::handle fields);

// export_optimization_structural_vtks(case_dir="."): first and last structural snapshots
// copied to their stable names.
nb::dict export_optimization_structural_vtks(nb::handle case_dir);

}  // namespace kelvane::py
