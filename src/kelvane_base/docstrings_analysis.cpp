// Help of BaseSkill's log analyses and result viewers.
#include "kelvane_base/docstrings.hpp"

namespace kelvane::py::doc {

namespace skill {

// flow_residual_drop_orders uses the same measure as build_convergence_metrics'
// residual_drop_orders, but only the last flow solve before the exit report counts; a last initial
// residual of 1e-6 gives 6.0. SLSQP iteration rows come from opt_SLSQP.txt in the log's folder, so
// that file must sit beside the log.
const Help parse_optimization_log = {
    "def parse_optimization_log(self, log_file: str) -> dict[str, typing.Any]",
    "Summarise a DAFoam optimisation log (IPOPT, SNOPT or SLSQP).\n"
    "\n"
    "For SLSQP the iterations come from opt_SLSQP.txt beside the log. IPOPT restoration rows\n"
    "(such as \"65r\") count as iterations. Residual drops are minus the base-10 logarithm of\n"
    "the last initial residual of the last flow solve before the exit report.\n"
    "\n"
    "Args:\n"
    "    log_file: path of the log (text; a path object is refused). A named pipe is read\n"
    "        as open() reads it: the call waits for a writer, then reads to the end.\n"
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
    "    IsADirectoryError: the path names a folder.\n"
    "    KeyboardInterrupt: Ctrl-C at any moment of the reading and of every pass of the\n"
    "        analysis (each looks at the signals at least every 0.1 s).",
};

// Taking each figure from its last line means a log holding several checkMesh runs reports the
// latest one. The returned dict is what _assess_mesh_quality expects as metrics.
const Help parse_mesh_log = {
    "def parse_mesh_log(self, mesh_log: str) -> dict[str, typing.Any]",
    "Read the mesh metrics from a checkMesh log.\n"
    "\n"
    "Each figure comes from its last line in the log.\n"
    "\n"
    "Args:\n"
    "    mesh_log: path of the log, e.g. <case>/log_mesh.txt (text; a path object is refused).\n"
    "        A named pipe is read as open() reads it: the call waits for a writer, then reads\n"
    "        to the end.\n"
    "\n"
    "Returns:\n"
    "    {\"n_cells\", \"max_nonorthogonality\", \"avg_nonorthogonality\" (degrees),\n"
    "    \"severe_nonorthogonal_faces\" (0 when absent), \"max_skewness\", \"max_aspect_ratio\"};\n"
    "    a figure the log lacks is None.\n"
    "\n"
    "Raises:\n"
    "    TypeError: a path that is not text.\n"
    "    FileNotFoundError: no such log.\n"
    "    IsADirectoryError: the path names a folder.\n"
    "    KeyboardInterrupt: Ctrl-C while the log is read or scanned.",
};

// Only DAFoam's initRes and CD:/CL:/CM: lines are matched, so a plain OpenFOAM log gives empty
// lists rather than an error. The literal pair "optional " "time-operation" relies on the trailing
// space of the first piece. The returned dict is the input of build_convergence_metrics.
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
    "    log_file: path of the log (text; a path object is refused). A named pipe is read\n"
    "        as open() reads it: the call waits for a writer, then reads to the end.\n"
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
    "    IsADirectoryError: the path names a folder.\n"
    "    KeyboardInterrupt: Ctrl-C while the log is read or scanned.",
};

// Worked case: 50 iterations with the default 0.2 give tail_n 10, while 5 iterations give 1, which
// is raised to the minimum of 2. A last p residual of 1e-4 gives 4.0; a residual of 0 gives None
// because the logarithm needs a value above zero. Any of the seven listed keys missing raises
// KeyError, so a hand-built dict must hold them all.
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

// With the defaults, a non-orthogonality of 65 passes, 75 warns and 85 fails; a missing value
// fails too. The flat shape is picked only by the presence of max_nonorthogonality_pass, so a dict
// mixing both shapes is read as flat and then needs all six flat keys.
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

// Earlier servers are matched by their exact mode and port words. A restart of html_view on 8001
// therefore replaces that server without touching one on 8002. extra_args enters the shell line
// unchanged, so it must already be quoted. The log is truncated by >, whereas the gallery build
// appends to its log.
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

// The port is compared as a whole word, so a query for port 801 does not match a server on 8010.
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

// The steps are ordered: the html_view server starts only after the html_gallery build succeeds. A
// failed build therefore raises RuntimeError and leaves no new server, and an empty or None image
// list returns before either step.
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

// Files are filtered before the launch, so a missing VTK path is dropped silently. Only when every
// path is missing does the call return without starting anything.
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

// This checks the result-file viewer, and its default port 8002 matches the one _launch_trame_view
// uses.
const Help review_trame_view = {
    "def _review_trame_view(self, port: int = 8002) -> tuple[bool, str]",
    "Return whether the result-file viewer runs and its address.\n"
    "\n"
    "Returns:\n"
    "    (running, \"http://localhost:<port>\").",
};

// Freeing the port ends any process listening on it, not only earlier viewers, except this process
// itself. Because the launch goes through _execute_commands in run mode Direct, a DAFoam root must
// be configured even though the command only runs Python. With kwargs {"file": "a.vtp"} and port
// 8002, the call text gets file='a.vtp' by repr() plus a port=8002 argument.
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

// Unlike _review_trame_view, it takes the function name, so it can tell one viewer function from
// another on the same port.
const Help viewer_running = {
    "def _viewer_running(self, viewer_func: str, port: int = 8002) -> tuple[bool, str]",
    "Return whether a process of this viewer function runs on the port, and its address.\n"
    "\n"
    "Returns:\n"
    "    (running, \"http://localhost:<port>\").",
};

}  // namespace skill

}  // namespace kelvane::py::doc
