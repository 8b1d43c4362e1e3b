// Help of BaseAgent's members and of BaseSkill's state, execution and log-analysis methods.
#include "kelvane_base/docstrings.hpp"

namespace kelvane::py::doc {

namespace agent {

// The signature takes only name. By the text a new agent starts with no skills, so get_skill
// raises for any name until register_skill has been called.
const Help init = {
    "def __init__(self, name: str) -> None",
    "Create an agent with an empty skill registry.\n"
    "\n"
    "Args:\n"
    "    name: the agent's name, stored unchanged as `name` (shown in get_skill's error).",
};

// The only stated requirement is a `name` attribute, so objects other than BaseSkill are accepted.
// Registering the same name again keeps a single entry for it.
const Help register_skill = {
    "def register_skill(self, skill: typing.Any) -> None",
    "Register a skill under its `name`, replacing one registered under the same name.\n"
    "\n"
    "Args:\n"
    "    skill: the skill object itself (normally a BaseSkill; any object with a `name`).\n"
    "\n"
    "Raises:\n"
    "    AttributeError: an object without `name`.",
};

// The list is new on each call, so appending to it registers nothing. Its order follows the order
// of the register_skill calls.
const Help skills = {
    "def skills(self) -> list[typing.Any]",
    "A new list of the registered skills, in registration order.",
};

// The lookup key is the exact text, so "mesh" and " mesh" are different names. The ValueError text
// joins the agent's stored name with the requested one.
const Help get_skill = {
    "def get_skill(self, skill_name: str) -> typing.Any",
    "Return the skill registered under exactly this name.\n"
    "\n"
    "Args:\n"
    "    skill_name: the registered name (case and blanks count).\n"
    "\n"
    "Raises:\n"
    "    ValueError: \"Unknown <agent name> skill: <skill_name>\".",
};

}  // namespace agent

namespace skill {

// The constructor signature spans three literals split inside the input_info annotation. Each
// literal ends with ", " or a space, so the joined signature reads as one line.
const Help init = {
    "def __init__(self, name: str, description: str, input_info: "
    "collections.abc.Mapping[str, collections.abc.Mapping[str, typing.Any]], asset_package: "
    "typing.Any = None, prereq_skill: typing.Any = None) -> None",
    "Initialize one skill with its metadata and case-directory requirements.",
};

// input_info maps an input name to its metadata. set_inputs reads the "default" member of that
// metadata when the input is not given explicitly.
const Help get_input_info = {
    "def get_input_info(self) -> collections.abc.Mapping[str, collections.abc.Mapping[str, "
    "typing.Any]]",
    "Return the input_info object given to the constructor (input name -> metadata).",
};

const Help get_asset_package = {
    "def get_asset_package(self) -> typing.Any",
    "Return the asset_package given to the constructor.",
};

// prereq_skill defaults to None in the constructor signature, so this getter returns None for a
// skill built without one.
const Help get_prereq_skill = {
    "def get_prereq_skill(self) -> typing.Any",
    "Return the prereq_skill given to the constructor.",
};

// The loaded block keeps each entry as {"value": ...}, so a reader takes
// adv_params[name]["value"]. read_case_advanced_parameter, by contrast, returns the value itself.
// A file that exists but lacks the skill's block gives {} rather than raising.
const Help load_advanced_parameters = {
    "def load_advanced_parameters(self) -> None",
    "Load this skill's block of the bound case's advanced_parameters.json into adv_params.\n"
    "\n"
    "adv_params becomes the block stored under the skill's name (parameter -> {\"value\": ...},\n"
    "unchanged), or {} when the file has no such block.\n"
    "\n"
    "Raises:\n"
    "    ValueError: \"Cannot load advanced parameters before the case directory is bound.\",\n"
    "        or a file that is not JSON.\n"
    "    FileNotFoundError: \"Missing advanced parameters file: <path>\".\n"
    "    shutil.SpecialFileError: the file is a named pipe or another non-regular file.",
};

// By the stated rule, a last initial residual of 1e-5 gives a drop of 5.0 orders. An IPOPT row
// "65r" counts as an iteration alongside the plain numbered rows. For SLSQP the log alone is not
// enough: opt_SLSQP.txt must sit in the same directory.
const Help parse_optimization_log = {
    "def parse_optimization_log(self, log_file: str) -> dict[str, typing.Any]",
    "Summarise a DAFoam optimisation log (IPOPT, SNOPT or SLSQP).\n"
    "\n"
    "For SLSQP the iterations come from opt_SLSQP.txt beside the log. IPOPT restoration rows\n"
    "(such as \"65r\") count as iterations. Residual drops are minus the base-10 logarithm of\n"
    "the last initial residual of the last flow solve before the exit report.\n"
    "\n"
    "Args:\n"
    "    log_file: path of the log (text; a path object is refused).\n"
    "\n"
    "Returns:\n"
    "    A dict with the keys optimizer, exit_status, has_nan_inf, opt_iters (tuples of\n"
    "    iteration, objective, feasibility, optimality), objective_initial, objective_final,\n"
    "    objective_reduction_pct, final_feasibility, final_optimality, last_primal_converged,\n"
    "    last_tol_val, last_tol_thr, flow_residual_drop_orders (per field U0, U1, U2, he, p,\n"
    "    nuTilda), adjoint_residual_drop_orders, final_obj and final_con (name -> value).\n"
    "\n"
    "Raises:\n"
    "    TypeError: a path that is not text.\n"
    "    FileNotFoundError: no such log.\n"
    "    ValueError: a malformed number in a line that is read.\n"
    "    shutil.SpecialFileError: the log is a named pipe or another non-regular file.",
};

// Because this clears case_dir, the order is set_inputs, then bind_case_dir, then
// load_advanced_parameters; binding first leaves the skill unbound. Explicit values win over
// defaults, and [("a", 1)] works as well as {"a": 1}.
const Help set_inputs = {
    "def set_inputs(self, inputs: collections.abc.Mapping[str, typing.Any] | "
    "collections.abc.Iterable[tuple[str, typing.Any]]) -> None",
    "Set the skill's inputs, adding input_info's defaults, and unbind the case directory.\n"
    "\n"
    "inputs becomes the explicit inputs followed by the \"default\" of every input_info entry\n"
    "not given explicitly; defaults written as \"$prereq....\" references are left out for the\n"
    "caller to fill. case_dir becomes None: call bind_case_dir afterwards.\n"
    "\n"
    "Args:\n"
    "    inputs: the explicit input values (anything dict() accepts).\n"
    "\n"
    "Raises:\n"
    "    TypeError: inputs that dict() refuses, such as None.",
};

// The returned path equals the new case_dir. A relative "case1" resolves against the working
// directory at the time of this call, not when the skill was created.
const Help bind_case_dir = {
    "def bind_case_dir(self, case_dir: str | os.PathLike[str]) -> str",
    "Bind the skill to a case directory and return its absolute path.\n"
    "\n"
    "case_dir becomes the absolute, normalised path (not checked, not created).\n"
    "\n"
    "Args:\n"
    "    case_dir: the case directory, relative to the working directory or absolute.\n"
    "\n"
    "Raises:\n"
    "    TypeError: a value that is not a path, such as None.",
};

// Traced from the text, box [[0, 0, 0], [1, 1, 1]] with is2D false gives three lines: sed, topoSet
// and refineMesh -overwrite. With is2D true a fourth line, extrudeMesh -overwrite, follows. None
// gives [], and a box with one corner raises ValueError. Every line appends to the same log_file.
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

// An unset variable and one holding only blanks both give "Docker". Any other value goes through
// the same check as _resolve_run_mode, so "hpc" gives "HPC" and "slurm" raises.
const Help get_run_mode = {
    "def _get_run_mode(self) -> str",
    "Return the global run mode from KELVANE_RUN_MODE (\"Docker\" when unset or blank).\n"
    "\n"
    "Raises:\n"
    "    ValueError: an unsupported value (see _resolve_run_mode).",
};

// Letter case is folded, so "native" and "NATIVE" both resolve to "Native". An explicit run_mode
// takes precedence, and KELVANE_RUN_MODE is read only when run_mode is None.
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

// The entry is keyed by the case directory's folder name alone, so two cases with the same folder
// name under different parents share one record. A file that is not UTF-8 raises and is left as
// is, while malformed JSON is silently replaced by a fresh record.
const Help append_workflow_commands = {
    "def _append_workflow_commands(self, phase: str, script: str | None = None) -> None",
    "Record a phase script for the bound case in the audit trail (KELVANE_WORKFLOW_FILE).\n"
    "\n"
    "Sets cases/<case folder name>/phases/<phase>/commands to script in the JSON file,\n"
    "under the file's lock, and keeps the phases in their canonical order. Does nothing\n"
    "without a bound case or with the variable unset. An unreadable or malformed file is\n"
    "replaced by a fresh record; a named pipe or other non-regular file, or a failed write,\n"
    "drops the record without an error.\n"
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

// By the stated numbering, with bash_<skill>_run_001.sh and _002.sh present the next script is
// _003.sh, and a gap at 001 is reused first. The DAFoam root is required for every script, so
// Direct-mode and OpenFOAM-only commands raise RuntimeError when neither variable is set.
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

// An existing myJob.sh wins over any template, so a hand-edited script survives. Only when it is
// absent does `hostname` matter: a host recognised as "nova" gets myJob_Nova.sh, and a host
// matching neither name raises RuntimeError.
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

// The reply comes back stripped, e.g. "Submitted batch job 42". job_dir None uses the bound case
// directory, so the skill must be bound first.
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

// The signature is four literals, and the spaces at each split must be kept. The return type
// depends on mode: None when detached or staged, a one-element list when synchronous, and a str
// after an HPC submission. Since only the last exit code counts, a synchronous ["false", "true"]
// succeeds. A plain str is refused because it would be iterated character by character.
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
    "synchronously. HPC writes Allrun.sh, then stages the run (hpc_run_staged.json, for the\n"
    "host's submit_hpc_batch) or submits myJob.sh with sbatch. The script is recorded in the\n"
    "audit trail. All commands run; only the last command's exit status decides whether a\n"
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
    "    KeyboardInterrupt: Ctrl-C during a synchronous run (the script and its children are\n"
    "        ended).",
};

// The status depends only on hpc_run_staged.json in the case directory: present gives "staged",
// absent gives "running" with running_note as "note". The literals split inside the dict display,
// and "\"note\"};\n" continues the same Returns line.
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

// By the last-line rule, a log holding two checkMesh runs reports the second run's figures.
// severe_nonorthogonal_faces differs from the other figures: when absent it gives 0 rather than
// None.
const Help parse_mesh_log = {
    "def parse_mesh_log(self, mesh_log: str) -> dict[str, typing.Any]",
    "Read the mesh metrics from a checkMesh log.\n"
    "\n"
    "Each figure comes from its last line in the log.\n"
    "\n"
    "Args:\n"
    "    mesh_log: path of the log, e.g. <case>/log_mesh.txt (text; a path object is refused).\n"
    "\n"
    "Returns:\n"
    "    {\"n_cells\", \"max_nonorthogonality\", \"avg_nonorthogonality\" (degrees),\n"
    "    \"severe_nonorthogonal_faces\" (0 when absent), \"max_skewness\", \"max_aspect_ratio\"};\n"
    "    a figure the log lacks is None.\n"
    "\n"
    "Raises:\n"
    "    TypeError: a path that is not text.\n"
    "    FileNotFoundError: no such log.\n"
    "    shutil.SpecialFileError: the log is a named pipe or another non-regular file.",
};

// The sentence on the optional time-operation value is split after "optional ", and joins with
// "time-operation" on one line. Plain OpenFOAM output returns empty lists and None values rather
// than raising, so callers need to check lengths. Since cd_inst is the same list as cd, changing
// one changes the other.
const Help parse_simulation_log = {
    "def parse_simulation_log(self, log_file: str) -> dict[str, typing.Any]",
    "Read a DAFoam flow-solver log: force coefficients, initial residuals, NaN/Inf, runs.\n"
    "\n"
    "Reads DAFoam's primal-solver lines only: \"<field> initRes: <value>\" for U0, U1, U2, he,\n"
    "p and nuTilda, and lines beginning \"CD:\", \"CL:\", \"CM:\" (with an optional "
    "time-operation\n"
    "value, std: and slope:). Plain OpenFOAM solver output (\"Solving for Ux, Initial residual\n"
    "= ...\") yields empty results without an error.\n"
    "\n"
    "Args:\n"
    "    log_file: path of the log (text; a path object is refused).\n"
    "\n"
    "Returns:\n"
    "    A dict with cd, cl, cm (lists; cd_inst, cl_inst, cm_inst are the same lists),\n"
    "    cd_time_op, cl_time_op, cm_time_op, cd_stddev, cl_stddev, cd_slope, cl_slope (last\n"
    "    values or None), init_res (field -> list), has_nan_inf and n_primal_runs.\n"
    "\n"
    "Raises:\n"
    "    TypeError: a path that is not text.\n"
    "    FileNotFoundError: no such log.\n"
    "    ValueError: a malformed number in a matched line.\n"
    "    shutil.SpecialFileError: the log is a named pipe or another non-regular file.",
};

// Traced with the stated formula, a final p residual of 1e-4 gives 4.0 orders, and a residual of 0
// gives None. tail_fraction 0.2 of 50 iterations gives tail_n 10, and a smaller count is raised to
// 2. final_cd prefers the last time-operation value over the last instantaneous one.
const Help build_convergence_metrics = {
    "def build_convergence_metrics(self, data: collections.abc.Mapping[str, typing.Any], "
    "tail_fraction: float = 0.2) -> dict[str, typing.Any]",
    "Condense parse_simulation_log's result into convergence metrics.\n"
    "\n"
    "Args:\n"
    "    data: the dict that parse_simulation_log returned.\n"
    "    tail_fraction: fraction of the iterations reported as tail_n (at least 2).\n"
    "\n"
    "Returns:\n"
    "    A dict with n_iterations, tail_fraction, tail_n, n_primal_runs, has_nan_inf, final_cd,\n"
    "    final_cl, final_cm (last time-operation value, else last value, else None), cd_stddev,\n"
    "    cl_stddev, cd_slope, cl_slope and residual_drop_orders. residual_drop_orders maps\n"
    "    each of U0, U1, U2, he, p, nuTilda to minus the base-10 logarithm of the field's last\n"
    "    initial residual (the solver's residuals are normalised; it is not a ratio to the\n"
    "    first), or None when there is none or it is not > 0.\n"
    "\n"
    "Raises:\n"
    "    KeyError: data lacks cd, cl, cm, init_res, n_primal_runs, has_nan_inf or cd_stddev.",
};

// With the default limits 70/80, non-orthogonality 65 passes, 75 warns and 85 fails, and a metric
// that is None fails too. The flat shape is picked whenever max_nonorthogonality_pass is a key, so
// a mixed mapping holding that key is read as flat. All six limits must be present in whichever
// shape is used.
const Help assess_mesh_quality = {
    "def _assess_mesh_quality(self, metrics: collections.abc.Mapping[str, typing.Any], "
    "thresholds: collections.abc.Mapping[str, typing.Any] | None = None) -> "
    "dict[str, typing.Any]",
    "Rate non-orthogonality, aspect ratio and skewness as pass, warning or fail.\n"
    "\n"
    "A value below the pass limit passes, up to the warning limit warns, above (or missing)\n"
    "fails.\n"
    "\n"
    "Args:\n"
    "    metrics: the dict of parse_mesh_log.\n"
    "    thresholds: None for the defaults (non-orthogonality 70/80 degrees, aspect ratio\n"
    "        1000/5000, skewness 4/6), or one of two shapes:\n"
    "        flat, as advanced parameters: {\"max_nonorthogonality_pass\": {\"value\": 70},\n"
    "        \"max_nonorthogonality_warning\": {\"value\": 80}, and likewise\n"
    "        max_aspect_ratio_pass/_warning and max_skewness_pass/_warning} (chosen whenever\n"
    "        max_nonorthogonality_pass is a key); or nested: {\"max_nonorthogonality\":\n"
    "        {\"pass_limit\": 70, \"warning_limit\": 80}, \"max_aspect_ratio\": {...},\n"
    "        \"max_skewness\": {...}}. All six limits must be given.\n"
    "\n"
    "Returns:\n"
    "    {\"status\": overall, \"checks\": {metric: {\"value\", \"status\", \"rule\"}}, "
    "\"note\"}.\n"
    "\n"
    "Raises:\n"
    "    KeyError: a missing threshold key or member.\n"
    "    ValueError, TypeError: a limit that is not a number.",
};

// The stop step matches the whole "script_plot_results.py -mode <mode> -port <port>" text, so a
// server on another port keeps running. The log is rewritten with ">" at each start, unlike the
// appending build logs. extra_args is inserted as given, and only mode and port are validated.
const Help start_wrapper_server = {
    "def _start_wrapper_server(self, mode: str, port: int, log_filename: str, extra_args: "
    "str | None = '') -> None",
    "Start script_plot_results.py as a detached server, ending the previous one first.\n"
    "\n"
    "Ends every process matching \"script_plot_results.py -mode <mode> -port <port>\", then\n"
    "runs `python script_plot_results.py -mode <mode> -port <port> <extra_args> >\n"
    "<log_filename> 2>&1` in the case directory and returns at once.\n"
    "\n"
    "Args:\n"
    "    mode: the script mode, e.g. \"html_view\" (letters, digits, \"_\", \"-\").\n"
    "    port: the TCP port, 1-65535.\n"
    "    log_filename: the server's log, rewritten at each start.\n"
    "    extra_args: further script arguments, already in shell syntax.\n"
    "\n"
    "Raises:\n"
    "    ValueError: an invalid port or mode.",
};

// Matching uses the same command text as _start_wrapper_server, so a server started on port 8001
// is not reported for port 800. An invalid port raises instead of returning False.
const Help wrapper_server_running = {
    "def _wrapper_server_running(self, mode: str, port: int) -> bool",
    "Tell whether a script_plot_results.py server of this mode and port is running.\n"
    "\n"
    "Args:\n"
    "    mode: the script mode.\n"
    "    port: the TCP port (matched exactly).\n"
    "\n"
    "Raises:\n"
    "    ValueError: an invalid port or mode.",
};

// The two steps run in order: the html_gallery build must finish before the html_view server
// starts, so a failed build raises and no server starts. Empty or None image_files does nothing at
// all, not even the build. The page is then found through _review_html_gallery at
// /plots/<html_filename>.
const Help launch_html_gallery = {
    "def _launch_html_gallery(self, html_filename: str, image_files: "
    "collections.abc.Sequence[str] | None, port: int = 8001, plot_log_filename: str = "
    "'log_plot.txt', server_log_filename: str = 'log_html.txt') -> None",
    "Build the HTML image gallery with script_plot_results.py, then serve it.\n"
    "\n"
    "Runs the html_gallery mode to completion (appending to plot_log_filename), then\n"
    "starts the html_view server on port. Nothing happens without images.\n"
    "\n"
    "Args:\n"
    "    html_filename: the gallery page's name.\n"
    "    image_files: the image files, in order (text each).\n"
    "    port: the server's TCP port.\n"
    "    plot_log_filename: the build's log.\n"
    "    server_log_filename: the server's log.\n"
    "\n"
    "Raises:\n"
    "    RuntimeError: \"Command failed with exit code <n>: <command>. <output>\".\n"
    "    TypeError: an image item that is not text.\n"
    "    KeyboardInterrupt: Ctrl-C during the build (it is ended).",
};

// Each item is checked as a regular file relative to the case directory, so a missing
// VTK/boundary_optimized.vtp is dropped silently. If every item is dropped, nothing starts and the
// call returns without error.
const Help launch_trame_view = {
    "def _launch_trame_view(self, input_files: collections.abc.Iterable[str], port: int = "
    "8002, server_log_filename: str = 'log_trame.txt') -> None",
    "Start the script's interactive viewer (trame_view) for the given result files.\n"
    "\n"
    "Only files that exist as regular files (relative to the case directory) are passed;\n"
    "with none, nothing is started.\n"
    "\n"
    "Args:\n"
    "    input_files: the result files, e.g. VTK/boundary_optimized.vtp.\n"
    "    port: the server's TCP port.\n"
    "    server_log_filename: the server's log.\n"
    "\n"
    "Raises:\n"
    "    TypeError: an item that is not text, or no bound case directory.",
};

const Help review_html_gallery = {
    "def _review_html_gallery(self, html_filename: str, port: int = 8001) -> tuple[bool, str]",
    "Return whether the gallery server runs and the page's address.\n"
    "\n"
    "Returns:\n"
    "    (running, \"http://localhost:<port>/plots/<html_filename>\").",
};

const Help review_trame_view = {
    "def _review_trame_view(self, port: int = 8002) -> tuple[bool, str]",
    "Return whether the result-file viewer runs and its address.\n"
    "\n"
    "Returns:\n"
    "    (running, \"http://localhost:<port>\").",
};

// The command runs through _execute_commands in Direct mode, so it also writes a numbered analyze
// script and needs a DAFoam root. Traced with the text, viewer_func "show" with kwargs {"path":
// "a.vtp"} on port 8002 calls show(path='a.vtp', port=8002), values rendered by repr(). A "port"
// already in kwargs is kept.
const Help launch_viewer = {
    "def _launch_viewer(self, viewer_func: str, kwargs: dict[str, typing.Any] | None = None, "
    "port: int = 8002, server_log_filename: str = 'log_trame.txt') -> None",
    "Start a viewer function of kelvane_plot on a port, through a detached analyze phase.\n"
    "\n"
    "Ends every process listening on the port, then runs `python -c \"from kelvane_plot import\n"
    "<viewer_func>; <viewer_func>(<kwargs>)\" > <log> 2>&1` with _execute_commands (run mode\n"
    "Direct, phase analyze), so a DAFoam root must be set.\n"
    "\n"
    "Args:\n"
    "    viewer_func: the function's name, an identifier.\n"
    "    kwargs: its keyword arguments (values by repr()); gains \"port\" when missing.\n"
    "    port: the TCP port.\n"
    "    server_log_filename: the viewer's log in the case directory.\n"
    "\n"
    "Raises:\n"
    "    ValueError: a function name or keyword that is not an identifier, or an invalid port.\n"
    "    RuntimeError: no DAFoam root (see _write_workflow_script).",
};

// Unlike _wrapper_server_running, this check names the viewer function as well as the port. It
// returns the address together with the flag in one tuple.
const Help viewer_running = {
    "def _viewer_running(self, viewer_func: str, port: int = 8002) -> tuple[bool, str]",
    "Return whether a process of this viewer function runs on the port, and its address.\n"
    "\n"
    "Returns:\n"
    "    (running, \"http://localhost:<port>\").",
};

// The phases raise NotImplementedError in BaseSkill; each skill overrides them.
#define KELVANE_PHASE(phase, purpose)                                         \
  {                                                                           \
    phase, {                                                                  \
      "def " phase "(self) -> typing.Any",                                    \
          purpose                                                             \
          "\n"                                                                \
          "\n"                                                                \
          "Every skill overrides this phase and returns what its host "       \
          "expects.\n"                                                        \
          "\n"                                                                \
          "Raises:\n"                                                         \
          "    NotImplementedError: in BaseSkill itself, without a message.", \
    }                                                                         \
  }

// The six slots hold, in order, prepare, review_prepare, run, review_run, analyze and
// review_analyze. The macro follows each purpose literal with a blank line and the shared override
// and NotImplementedError text.
const Phase phases[6] = {
    KELVANE_PHASE("prepare", "Phase prepare: set up the case (inputs, files, warm start)."),
    KELVANE_PHASE("review_prepare", "Phase review_prepare: report on the prepared case."),
    KELVANE_PHASE("run", "Phase run: launch the solver commands (see _execute_commands)."),
    KELVANE_PHASE("review_run", "Phase review_run: report on the run (see _review_pending_run)."),
    KELVANE_PHASE("analyze", "Phase analyze: read logs and export results."),
    KELVANE_PHASE("review_analyze", "Phase review_analyze: report the analysis to the agent."),
};

#undef KELVANE_PHASE

}  // namespace skill

}  // namespace kelvane::py::doc
