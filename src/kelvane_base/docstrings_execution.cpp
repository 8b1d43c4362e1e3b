// Help of BaseSkill's command execution: run modes, phase scripts, launch, HPC jobs, the
// audit trail and box refinement.
#include "kelvane_base/docstrings.hpp"

namespace kelvane::py::doc {

namespace skill {

// For [[0, 0, 0], [1, 1, 0.1]] with is2D true, the result is four lines: the sed edit of the box
// line, then topoSet, refineMesh -overwrite and extrudeMesh -overwrite, each appending to
// log_file. With is2D false the extrusion is left out, which gives three lines. None yields an
// empty list, and any other shape or a coordinate that is not a number raises ValueError.
const Help build_box_local_refine_commands = {
    "def _build_box_local_refine_commands(self, local_refine_box: "
    "collections.abc.Sequence[collections.abc.Sequence[float]] | None, is2D: bool, log_file: "
    "str = 'log_mesh.txt') -> list[str]",
    "Build the shell commands that refine an OpenFOAM mesh inside an axis-aligned box.\n"
    "\n"
    "The commands rewrite the box line of system/topoSetDict with sed, then run topoSet,\n"
    "refineMesh -overwrite and, for a 2-D case, extrudeMesh -overwrite, each appending its\n"
    "output to log_file. Nothing is run here.\n"
    "\n"
    "Args:\n"
    "    local_refine_box: [[x0, y0, z0], [x1, y1, z1]] (lists or tuples), or None for no\n"
    "        refinement.\n"
    "    is2D: adds the extrusion step when true.\n"
    "    log_file: the log that every command appends to.\n"
    "\n"
    "Returns:\n"
    "    [] for None, else the three or four command lines.\n"
    "\n"
    "Raises:\n"
    "    ValueError: \"local_refine_box must be None or [[x0, y0, z0], [x1, y1, z1]].\", or a\n"
    "        coordinate that is not a number.",
};

// The mode comes from KELVANE_RUN_MODE, and an unset or blank value falls back to "Docker".
// _resolve_run_mode then validates it, so an unknown value raises that method's ValueError.
const Help get_run_mode = {
    "def _get_run_mode(self) -> str",
    "Return the global run mode from KELVANE_RUN_MODE (\"Docker\" when unset or blank).\n"
    "\n"
    "Raises:\n"
    "    ValueError: an unsupported value (see _resolve_run_mode).",
};

// Letter case is ignored, so "hpc" or "Hpc" resolves to "HPC". None defers to KELVANE_RUN_MODE and
// then to "Docker", and any other name raises ValueError.
const Help resolve_run_mode = {
    "def _resolve_run_mode(self, run_mode: str | None = None) -> str",
    "Resolve a requested run mode to \"Docker\", \"Native\", \"HPC\" or \"Direct\".\n"
    "\n"
    "Args:\n"
    "    run_mode: the requested mode in any letter case, or None for KELVANE_RUN_MODE\n"
    "        (\"Docker\" when unset).\n"
    "\n"
    "Raises:\n"
    "    ValueError: \"Unsupported run_mode=<value>. Expected one of Docker, Native, HPC, or\n"
    "        Direct.\"",
};

// With a bound case folder named wing and phase "run", the script name goes to
// cases/wing/phases/run/commands in the JSON file. Most failures are swallowed: a malformed file
// is replaced, and a non-regular file, a failed write or a 10 s lock drops the record. Only
// invalid UTF-8, JSON of the wrong shape and Ctrl-C during the wait raise.
const Help append_workflow_commands = {
    "def _append_workflow_commands(self, phase: str, script: str | None = None) -> None",
    "Record a phase script for the bound case in the audit trail (KELVANE_WORKFLOW_FILE).\n"
    "\n"
    "Sets cases/<case folder name>/phases/<phase>/commands to script in the JSON file,\n"
    "under the file's lock, and keeps the phases in their canonical order. Does nothing\n"
    "without a bound case or with the variable unset. An unreadable or malformed file is\n"
    "replaced by a fresh record; a named pipe or other non-regular file, a failed write, or\n"
    "a lock that another process keeps for 10 s drops the record without an error.\n"
    "\n"
    "Args:\n"
    "    phase: the phase name, e.g. \"run\".\n"
    "    script: the phase script's file name; None or \"\" removes the recorded name.\n"
    "\n"
    "Raises:\n"
    "    UnicodeDecodeError: a file that is not valid UTF-8 (left unchanged).\n"
    "    AttributeError, TypeError: JSON whose record, case or phase is not an object.\n"
    "    KeyboardInterrupt: Ctrl-C while waiting for the file's lock.",
};

// Numbering takes the lowest free number from 001, so with _001 and _002 present the next run
// script is bash_<skill>_run_003.sh. The header needs a DAFoam root from KELVANE_DAFOAM_ROOT_PATH
// or else DAFOAM_ROOT_PATH, and without one the call raises RuntimeError even for plain OpenFOAM
// commands.
const Help write_workflow_script = {
    "def _write_workflow_script(self, phase: str, commands: collections.abc.Iterable[str]) "
    "-> str",
    "Write the next numbered phase script of the bound case and return its file name.\n"
    "\n"
    "The script bash_<skill name>_<phase>_<NNN>.sh (the lowest free number from 001) holds\n"
    "#!/bin/bash, the KELVANE_LOAD_MODULES line when set, the sourcing of loadDAFoam.sh from\n"
    "KELVANE_DAFOAM_ROOT_PATH (else DAFOAM_ROOT_PATH), then the commands unchanged; mode 755.\n"
    "\n"
    "Args:\n"
    "    phase: the phase label in the file name.\n"
    "    commands: the command lines, in order.\n"
    "\n"
    "Raises:\n"
    "    RuntimeError: \"DAFOAM root path is not set. ...\" (needed even for plain OpenFOAM\n"
    "        commands and Direct mode).\n"
    "    ValueError: a skill name or phase holding \"/\".\n"
    "    TypeError: no bound case directory, or a command that is not text.",
};

// An existing myJob.sh is never overwritten. Only when it is absent does the hostname probe pick a
// base_assets template, and a host that matches none raises RuntimeError.
const Help ensure_hpc_job_script = {
    "def _ensure_hpc_job_script(self, job_dir: str | os.PathLike[str] | None = None) -> str",
    "Make sure the job directory holds the batch script myJob.sh and return its path.\n"
    "\n"
    "An existing myJob.sh is kept as it is. Otherwise `hostname` picks the template of the\n"
    "package base_assets (\"stampede\": myJob_Stampede.sh, \"nova\": myJob_Nova.sh).\n"
    "\n"
    "Args:\n"
    "    job_dir: the job directory; None for the bound case directory.\n"
    "\n"
    "Raises:\n"
    "    RuntimeError: \"HPC mode requires myJob.sh, but no shared template matches this\n"
    "        host. ...\".\n"
    "    shutil.SpecialFileError: the template is a named pipe or another non-regular file.\n"
    "    KeyboardInterrupt: Ctrl-C during the host-name probe (it is ended).",
};

// The reply comes back stripped, for example "Submitted batch job 42". A failed submission raises
// RuntimeError with sbatch's output, and Ctrl-C ends sbatch before KeyboardInterrupt propagates.
const Help submit_hpc_job = {
    "def _submit_hpc_job(self, job_dir: str | os.PathLike[str] | None = None) -> str",
    "Submit the job directory's myJob.sh with `sbatch` and return the scheduler's reply.\n"
    "\n"
    "Args:\n"
    "    job_dir: the job directory; None for the bound case directory.\n"
    "\n"
    "Returns:\n"
    "    sbatch's output, stripped (e.g. \"Submitted batch job 42\").\n"
    "\n"
    "Raises:\n"
    "    RuntimeError: \"HPC job submission failed: <output>\", or no job script template.\n"
    "    KeyboardInterrupt: Ctrl-C while sbatch runs (it is ended).",
};

// Every mode first writes the numbered phase script and records it in the audit trail. A
// synchronous local run judges only the last command's exit status, so a failing middle command
// followed by a succeeding last one counts as success. HPC refuses detached=False, writes
// Allrun.sh, and then stages hpc_run_staged.json when submit is false or submits myJob.sh with
// sbatch. The return type therefore follows the path taken: None, a one-element list, or sbatch's
// reply.
const Help execute_commands = {
    "def _execute_commands(self, commands: list[str], run_mode: str | None = None, detached: "
    "bool = True, phase: str = 'run', execution: str | None = None, extra: "
    "collections.abc.Mapping[str, typing.Any] | None = None, submit: bool = True) -> "
    "list[subprocess.CompletedProcess[str]] | str | None",
    "Run shell commands as the next phase script of the bound case.\n"
    "\n"
    "Writes bash_<skill>_<phase>_<NNN>.sh (see _write_workflow_script) in every mode. Direct,\n"
    "Docker and Native run it on this machine with `bash -lc ./<script>` in the case\n"
    "directory: detached in a session of its own with its streams on /dev/null, or\n"
    "synchronously in the caller's process group and session, as subprocess.run runs it (the\n"
    "terminal's and a supervisor's signals reach it, and it can read the terminal). HPC\n"
    "writes Allrun.sh, then stages the run (hpc_run_staged.json, for the host's\n"
    "submit_hpc_batch) or submits myJob.sh with sbatch. The script is recorded in the audit\n"
    "trail. All commands run; only the last command's exit status decides whether a\n"
    "synchronous run failed.\n"
    "\n"
    "Args:\n"
    "    commands: the command lines, in order (a list, not one str).\n"
    "    run_mode: \"Docker\", \"Native\", \"HPC\" or \"Direct\" (any case); None for\n"
    "        KELVANE_RUN_MODE.\n"
    "    detached: False waits for the run and checks its exit code (refused in HPC).\n"
    "    phase: the phase label of the script and the audit record.\n"
    "    execution, extra: accepted and not used.\n"
    "    submit: in HPC mode, True submits now, False stages.\n"
    "\n"
    "Returns:\n"
    "    None for a detached or staged run; [completed process] (args, returncode, stdout,\n"
    "    stderr) for a synchronous run; sbatch's reply for an HPC submission.\n"
    "\n"
    "Raises:\n"
    "    TypeError: commands given as one str or bytes, or no bound case directory.\n"
    "    ValueError: an unsupported run mode, a skill name or phase holding \"/\", or HPC with\n"
    "        detached=False.\n"
    "    RuntimeError: \"Command failed with exit code <n>: bash -lc ./<script>. <stderr>\", no\n"
    "        DAFoam root, or a failed submission.\n"
    "    shutil.SpecialFileError: Allrun.sh or hpc_run_staged.json is a named pipe or another\n"
    "        non-regular file.\n"
    "    KeyboardInterrupt: Ctrl-C during a synchronous run. As under subprocess.run, the run\n"
    "        gets a quarter second to end by itself (a Ctrl-C typed at the terminal has\n"
    "        reached it already and is not sent again), then the script and every descendant\n"
    "        still in the caller's session, MPI ranks in process groups of their own included,\n"
    "        are killed; a process that made a session of its own runs on. Where /proc is\n"
    "        not the caller's own pid namespace's (a container that sees its parent's),\n"
    "        the descendants cannot be told apart and only the script is killed.",
};

// Status is "staged" while hpc_run_staged.json exists in the case directory. Otherwise it is
// "running", with running_note as the note.
const Help review_pending_run = {
    "def _review_pending_run(self, running_note: str) -> dict[str, str]",
    "Build the review_run answer for a run that is staged or still running.\n"
    "\n"
    "Args:\n"
    "    running_note: the note to give while the run is not staged.\n"
    "\n"
    "Returns:\n"
    "    {\"phase\": \"review_run\", \"skill\": name, \"status\": \"staged\" or \"running\", "
    "\"note\"};\n"
    "    staged while hpc_run_staged.json exists in the case directory.\n"
    "\n"
    "Raises:\n"
    "    TypeError: no bound case directory.",
};

}  // namespace skill

}  // namespace kelvane::py::doc
