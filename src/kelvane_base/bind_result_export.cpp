// The latest optimisation time folder and the boundary and structural result exports.
#include <string>
#include <vector>

#include "common/paths.hpp"
#include "history/result_export.hpp"
#include "history/time_folder.hpp"
#include "kelvane_base/bind_history.hpp"
#include "kelvane_base/convert.hpp"
#include "kelvane_base/gil.hpp"

namespace kelvane::py {
namespace {

namespace hist = kelvane::history;

// The case directory as the host's os.path.abspath(str(case_dir)) gives it.
std::string case_directory(nb::handle case_dir) {
  // str(case_dir) is taken first, so any object with a text form is accepted before it is made
  // absolute.
  return kelvane::absolute_path(fs_path(to_text(case_dir)));
}

std::string latest_time_folder(const std::string& case_dir) {
  // Only the folder scan runs without the GIL; the returned name is converted to host text by the
  // caller.
  GilRelease release;
  return hist::detect_latest_time_folder(case_dir);
}

nb::list text_list(const std::vector<std::string>& items) {
  nb::list out;
  for (const std::string& item : items) out.append(fs_text(item));
  return out;
}

// One export step; a failed run or a missing or repeated boundary file raises.
void export_step(const hist::BoundaryExport& job, const std::string& time_name,
                 const std::string& output_name) {
  hist::BoundaryStep step;
  {
    GilRelease release;
    step = hist::export_boundary(job, time_name, output_name);
  }
  // A non-zero exit becomes subprocess.CalledProcessError(returncode, cmd), with cmd being the
  // foam_to_vtk_argv list rebuilt for this time.
  if (step.exit_code != 0) {
    nb::object error = nb::module_::import_("subprocess").attr("CalledProcessError");
    PyErr_SetObject(
        error.ptr(),
        nb::make_tuple(step.exit_code, text_list(hist::foam_to_vtk_argv(job, time_name))).ptr());
    throw nb::python_error();
  }
  // Raised when the matched boundary files are not exactly one; step.matches is shown by its repr.
  if (!step.done()) {
    nb::str message = nb::str("Expected exactly one generated boundary.vtp for time {}, found {}")
                          .format(fs_text(time_name), nb::repr(text_list(step.matches)));
    PyErr_SetObject(PyExc_FileNotFoundError, message.ptr());
    throw nb::python_error();
  }
}

}  // namespace

nb::str detect_latest_time_folder(nb::handle case_dir) {
  return fs_text(latest_time_folder(case_directory(case_dir)));
}

nb::dict export_optimization_boundary_vtks(nb::handle case_dir, nb::handle patches,
                                           nb::handle fields) {
  const std::string dir = case_directory(case_dir);
  const hist::BoundaryExport job =
      hist::boundary_export(dir, fs_path(to_text(patches)), fs_path(to_text(fields)));
  // The baseline always comes from this fixed time folder name, while the optimised time is the
  // latest folder found. Both names are settled before any export runs.
  const std::string baseline_time = "0.0001";
  const std::string optimized_time = latest_time_folder(dir);
  // The baseline step runs first, so if it raises, the optimised export is never attempted.
  export_step(job, baseline_time, "boundary_baseline.vtp");
  export_step(job, optimized_time, "boundary_optimized.vtp");
  nb::dict result;
  result["baseline_time"] = fs_text(baseline_time);
  result["optimized_time"] = fs_text(optimized_time);
  // Paths are formed from job.vtk_dir and the same output names given to export_step.
  result["baseline_vtp"] = fs_text(kelvane::join_path(job.vtk_dir, "boundary_baseline.vtp"));
  result["optimized_vtp"] = fs_text(kelvane::join_path(job.vtk_dir, "boundary_optimized.vtp"));
  return result;
}

nb::dict export_optimization_structural_vtks(nb::handle case_dir) {
  const std::string dir = case_directory(case_dir);
  hist::StructuralExport out;
  {
    GilRelease release;
    // The whole structural export runs without the GIL; the four paths are converted afterwards.
    out = hist::export_structural_snapshots(dir);
  }
  nb::dict result;
  result["baseline_source"] = fs_text(out.baseline_source);
  result["optimized_source"] = fs_text(out.optimized_source);
  result["baseline_output"] = fs_text(out.baseline_output);
  result["optimized_output"] = fs_text(out.optimized_output);
  return result;
}

}  // namespace kelvane::py
