// Command execution and workflow records as the host sees them: run modes, phase scripts,
// the audit trail, HPC job scripts and submission, command launch, the staged-run review
// and the box-refinement commands. All are methods of BaseSkill.
#pragma once

#include <nanobind/nanobind.h>

#include <string>

namespace kelvane::py {

namespace nb = nanobind;

// _build_box_local_refine_commands(local_refine_box, is2D, log_file="log_mesh.txt").
nb::list skill_build_box_local_refine_commands(nb::handle self, nb::handle local_refine_box,
                                               nb::handle is_2d, nb::handle log_file);

// _get_run_mode(): the global run mode through the skill's own _resolve_run_mode.
nb::object skill_get_run_mode(nb::handle self);

// _resolve_run_mode(run_mode=None): the canonical run mode.
nb::object skill_resolve_run_mode(nb::handle self, nb::handle run_mode);

// _append_workflow_commands(phase, script=None): records a phase script in the audit trail.
void skill_append_workflow_commands(nb::handle self, nb::handle phase, nb::handle script);

// _write_workflow_script(phase, commands): writes the next phase script; returns its name.
nb::object skill_write_workflow_script(nb::handle self, nb::handle phase, nb::handle commands);

// _ensure_hpc_job_script(job_dir=None): the path of myJob.sh, copied from a template when
// missing.
nb::object skill_ensure_hpc_job_script(nb::handle self, nb::handle job_dir);

// _submit_hpc_job(job_dir=None): submits myJob.sh with sbatch; returns the reply.
nb::object skill_submit_hpc_job(nb::handle self, nb::handle job_dir);

// _execute_commands(commands, run_mode=None, detached=True, phase="run", execution=None,
// extra=None, submit=True).
nb::object skill_execute_commands(nb::handle self, nb::handle commands, nb::handle run_mode,
                                  nb::handle detached, nb::handle phase, nb::handle execution,
                                  nb::handle extra, nb::handle submit);

// _review_pending_run(running_note): "staged" while the marker exists, else "running".
nb::dict skill_review_pending_run(nb::handle self, nb::handle running_note);

}  // namespace kelvane::py
