// Help of the module functions of OpenFOAM case preparation, optimisation history and
// result export.
#include "kelvane_base/docstrings.hpp"

namespace kelvane::py::doc {

// Unlike the Help entries below, this help is one string in CPython's text-signature form: the
// first line is the call signature, the "--" line and the blank line close it, and the body
// follows. The body promises model values through value / scaler - adder. For example, a driver
// value of 3.0 with scaler 2 and adder 0.5 comes back as 1.0. Records come in ascending iteration
// order, and when entry 0 carries isMajor only major iterations remain.
const char* const read_opt_hst_documentation =
    "read_opt_hst(hist_file, scaling_report_file)\n"
    "--\n"
    "\n"
    "Read major pyOptSparse history records and convert driver-scaled values to model values.\n"
    "\n"
    "Inputs are the pyOptSparse history file (OptView.hst) and OpenMDAO's\n"
    "driver_scaling_report.html, whose scaler and adder of each design variable, objective and\n"
    "constraint undo the driver scaling.\n"
    "\n"
    "Returns a list of major-iteration dictionaries containing physical design variables,\n"
    "objectives and constraints: iteration, design_variables, functions, objectives and\n"
    "constraints, in ascending iteration order.\n"
    "\n"
    "Args:\n"
    "    hist_file: path of the history file (text; a path object is refused), an SQLite\n"
    "        database opened read-only whose table `unnamed` holds pickled values.\n"
    "    scaling_report_file: path of the OpenMDAO driver scaling report (text).\n"
    "\n"
    "Each value is scaler-divided and adder-subtracted (value / scaler - adder); a\n"
    "one-element value comes back as a float, others as nested lists of floats. When entry 0\n"
    "carries isMajor, only major iterations are kept. History values are decoded as plain\n"
    "data only (dicts, lists, tuples, text, numbers, booleans, None, numpy numeric arrays),\n"
    "within bounded sizes. A writer's lock on the history is waited for up to 5 s, and a\n"
    "reading that a writer outdates meanwhile is done again within that time; no side file is\n"
    "left behind. A program that reads from threads should start its processes with `spawn`\n"
    "or `forkserver`: a child forked while another thread reads a history can hang in\n"
    "SQLite's lock.\n"
    "\n"
    "Raises:\n"
    "    TypeError: a path that is not text.\n"
    "    ValueError: \"OpenMDAO scaling data was not found in <file>.\", or JSON errors of the\n"
    "        report.\n"
    "    sqlite3.DatabaseError: no database, or no plain key/value table `unnamed`.\n"
    "    pickle.UnpicklingError: a history value that is not plain data.\n"
    "    shutil.SpecialFileError: either file is a named pipe or another non-regular file.\n"
    "    KeyboardInterrupt: Ctrl-C while waiting for the database lock.";

// Each Help pairs a Python def line, with its annotations and defaults, with the help body. Here
// the text describes a pure selection over the records that read_opt_hst returns. With three
// records and record_indices [-1, 0, -1], the result holds records 2, 0 and 2 again, each a new
// dict that starts with "iteration". The key names gives a list, and index picks one element or
// None. An unknown source raises ValueError, while a missing name only gives None.
const Help extract_opt_hst_data = {
    "def extract_opt_hst_data(records: collections.abc.Sequence[collections.abc.Mapping[str, "
    "typing.Any]], variables: collections.abc.Sequence[collections.abc.Mapping[str, "
    "typing.Any]], record_indices: collections.abc.Iterable[int] | None = None) -> "
    "list[dict[typing.Any, typing.Any]]",
    "Pick selected variables out of the records that read_opt_hst returned.\n"
    "\n"
    "Args:\n"
    "    records: the history records of read_opt_hst.\n"
    "    variables: the variables to pick, dicts with the keys key (where the result goes),\n"
    "        source (\"functions\", \"objectives\", \"constraints\" or \"design_variables\"),\n"
    "        name (one name) or names (a list of names: the result is then a list), and an\n"
    "        optional index that picks one element of a list value (None when out of range).\n"
    "    record_indices: indexes of the records to use, in order (negative counts from the\n"
    "        end, repeats allowed); None for every record.\n"
    "\n"
    "Returns:\n"
    "    One new dict per selected record: \"iteration\" first, then one entry per variable;\n"
    "    a missing name gives None.\n"
    "\n"
    "Raises:\n"
    "    ValueError: \"Unsupported optimization-history source: <source>\".\n"
    "    KeyError: a record without iteration, or a variable without source, key or name.\n"
    "    IndexError: a record index outside records.",
};

// The suffix is the fraction times 100. For example, 0.2 gives span_20% and 0.07 gives span_7%,
// since whole percentages print as integers, while 0.125 gives span_12.5% in %g form. Suffixes
// come in input order, one per fraction, and numeric text such as "0.5" counts like a number. NaN
// raises, and an infinite percentage raises OverflowError.
const Help pressure_profile_plot_suffixes = {
    "def pressure_profile_plot_suffixes(fractions: collections.abc.Iterable[float]) -> "
    "list[str]",
    "Format the span suffixes of the pressure-profile plots, such as \"span_20%\".\n"
    "\n"
    "Args:\n"
    "    fractions: spanwise stations as fractions of the span (0.2 is a fifth; numbers or\n"
    "        numeric text).\n"
    "\n"
    "Returns:\n"
    "    One \"span_<percent>%\" per fraction, in order: a whole percentage as an integer\n"
    "    (0.07 gives span_7%), any other in %g form (0.125 gives span_12.5%).\n"
    "\n"
    "Raises:\n"
    "    TypeError, ValueError: a fraction without float conversion, or NaN.\n"
    "    OverflowError: an infinite percentage.",
};

// Traced with the defaults at Mach 0.5: u0 = 0.5 × sqrt(1.4 × 287 × 300) ≈ 173.6 m/s and rho0 =
// 101325 / (287 × 300) ≈ 1.177. That gives pressure_coefficient_scale ≈ 0.5 × 1.177 × 173.6² ≈
// 17732, with reference_pressure 101325.0. At Mach 0.1 or below the text uses reference_pressure
// 0.0 and rho0 1.0, which gives a scale near 602.7 at Mach 0.1. At Mach 0 the scale is zero, which
// the text lists as a ValueError.
const Help compute_pressure_profile_reference_values = {
    "def compute_pressure_profile_reference_values(mach_number: float, temperature: float = "
    "300.0, gas_constant: float = 287.0, heat_capacity_ratio: float = 1.4) -> "
    "dict[str, float]",
    "Compute pressure-profile reference values from freestream inputs.\n"
    "\n"
    "Cp = (p - reference_pressure) / pressure_coefficient_scale.\n"
    "\n"
    "Args:\n"
    "    mach_number: freestream Mach number (numbers or numeric text, like every argument).\n"
    "    temperature: freestream temperature in K.\n"
    "    gas_constant: specific gas constant in J/(kg K).\n"
    "    heat_capacity_ratio: ratio of specific heats.\n"
    "\n"
    "Returns:\n"
    "    {\"reference_pressure\", \"pressure_coefficient_scale\", \"rho0\", \"u0\"} as floats: at\n"
    "    Mach <= 0.1, 0.0 Pa and rho0 1.0; above, 101325.0 Pa and rho0 = 101325 / (R T);\n"
    "    u0 = M sqrt(gamma R T) in m/s; the scale is 0.5 rho0 u0^2.\n"
    "\n"
    "Raises:\n"
    "    ValueError: \"temperature must be positive.\" (likewise gas_constant,\n"
    "        heat_capacity_ratio), \"pressure_coefficient_scale must be positive.\" (Mach 0),\n"
    "        or an argument that is not a number.\n"
    "    TypeError: an argument without float conversion.",
};

// With the default boundary 0.4, the Mach-based choice gives DASimpleFoam at 0.1, DARhoSimpleFoam
// at 0.3, DARhoSimpleCFoam at 0.8, and DAHisaFoam at 1.0 or above. An explicit name is only
// stripped of surrounding blanks, never case-folded, so it must match a supported name exactly, or
// the ValueError lists them. None, blank text, "none" and "null" in any case all fall through to
// the Mach-based choice.
const Help resolve_solver_name = {
    "def resolve_solver_name(solver_name: str | None, mach_number: float, "
    "supersonic_solver_name: str = 'DAHisaFoam', transonic_mach_boundary: float = 0.4) -> str",
    "Name the DAFoam solver: the explicit choice, else the default for the Mach number.\n"
    "\n"
    "Args:\n"
    "    solver_name: the explicit solver; None, blank text, \"none\" or \"null\" (any case)\n"
    "        choose by Mach number. Surrounding blanks are removed; letter case counts.\n"
    "    mach_number: freestream Mach number (a number or numeric text).\n"
    "    supersonic_solver_name: the default from Mach 1.0 on.\n"
    "    transonic_mach_boundary: the Mach number where the transonic band begins.\n"
    "\n"
    "Returns:\n"
    "    DASimpleFoam (Mach <= 0.1), DARhoSimpleFoam (below the boundary),\n"
    "    DARhoSimpleCFoam (below 1.0) or the supersonic solver; always one of the four.\n"
    "\n"
    "Raises:\n"
    "    ValueError: \"Unsupported solver_name `<name>`. Expected one of: [...]\", or a Mach\n"
    "        number or boundary that is not a number.\n"
    "    TypeError: a Mach number or boundary without float conversion (None).",
};

// An explicit 1 or 0, as an integer or as text, decides outright. In automatic mode d0 is checked
// first: d0 = 1e-5 gives 0 whatever y_plus is. With d0 None, y_plus 30 and the default threshold
// 5.0 give 1, and y_plus 1 gives 0. A d0 without a numeric value counts as absent instead of
// raising, unlike y_plus and the threshold.
const Help resolve_use_wall_functions = {
    "def resolve_use_wall_functions(use_wall_functions: str | int | None, y_plus: float | "
    "None = None, d0: float | None = None, y_plus_threshold: float = 5.0) -> int",
    "Resolve the wall-function switch to the 1/0 flag of the runner scripts.\n"
    "\n"
    "Args:\n"
    "    use_wall_functions: 1 or 0 (integer or text) decides; None, \"\", \"auto\", \"none\" or\n"
    "        \"null\" (any case) selects automatically.\n"
    "    y_plus: the target y+ of the first cell, or None.\n"
    "    d0: an explicitly prescribed first-layer height, or None; one that does not\n"
    "        convert to a number counts as not given.\n"
    "    y_plus_threshold: y+ from which wall functions are used.\n"
    "\n"
    "Returns:\n"
    "    1 or 0 (an int). Automatic: 0 when d0 > 0, else 1 when y_plus >= the threshold,\n"
    "    else 0.\n"
    "\n"
    "Raises:\n"
    "    ValueError: \"use_wall_functions must be 1, 0, or auto.\", or a y_plus or threshold\n"
    "        that is not a number.\n"
    "    TypeError: a y_plus or threshold without float conversion.",
};

// Only names of the form 0.dddd count. In a case holding 0, 154, 0.5, 0.0015 and 0.0100, the
// candidates are 0.0015 and 0.0100. The call returns "0.0100", spelled as on disk, because its
// value is the highest. A case that holds only plain solver times raises FileNotFoundError.
const Help detect_latest_time_folder = {
    "def detect_latest_time_folder(case_dir: str | os.PathLike[str] = '.') -> str",
    "Find the latest optimisation time folder of a case, such as \"0.0015\".\n"
    "\n"
    "Only folders named like the optimisation's time folders count: a zero, a full stop and\n"
    "exactly four digits (0.0001 ... 0.9999); a plain solver's time folders such as 154 or\n"
    "0.5 are not found.\n"
    "\n"
    "Args:\n"
    "    case_dir: the case directory (made absolute against the working directory).\n"
    "\n"
    "Returns:\n"
    "    The name of the folder with the highest value, exactly as on disk (\"0.0100\").\n"
    "\n"
    "Raises:\n"
    "    FileNotFoundError: \"No optimization time folders like `0.0001` were found in case\n"
    "        directory: <case_dir>\", or a case directory that does not exist.",
};

// foamToVTK runs twice: first for the fixed baseline time 0.0001, then for the folder that
// detect_latest_time_folder reports, so that function's FileNotFoundError also surfaces here. Each
// run must leave exactly one boundary.vtp, which is then moved to its fixed name under VTK/. The
// patch and field selections each go as one argument, so the parenthesised lists keep their
// spaces.
const Help export_optimization_boundary_vtks = {
    "def export_optimization_boundary_vtks(case_dir: str | os.PathLike[str] = '.', patches: "
    "str = '(wing symmetry1 symmetry2)', fields: str = '(U p T rho nut)') -> dict[str, str]",
    "Export the baseline and optimised boundary results of an optimisation case as VTP files.\n"
    "\n"
    "Runs `foamToVTK -time <t> -patches <patches> -fields <fields> -one-boundary` in the\n"
    "case for time 0.0001 and for the latest optimisation time folder, and moves each\n"
    "generated boundary.vtp to VTK/boundary_baseline.vtp and VTK/boundary_optimized.vtp.\n"
    "foamToVTK must be on PATH; its output goes to this process's stdout and stderr.\n"
    "\n"
    "Args:\n"
    "    case_dir: the optimisation case (made absolute against the working directory).\n"
    "    patches: the OpenFOAM patch selection, passed as one argument.\n"
    "    fields: the OpenFOAM field selection, passed as one argument.\n"
    "\n"
    "Returns:\n"
    "    {\"baseline_time\": \"0.0001\", \"optimized_time\", \"baseline_vtp\", \"optimized_vtp\"}\n"
    "    with absolute paths.\n"
    "\n"
    "Raises:\n"
    "    FileNotFoundError: no optimisation time folder (see detect_latest_time_folder), no\n"
    "        foamToVTK, or not exactly one generated boundary.vtp for a time.\n"
    "    subprocess.CalledProcessError: foamToVTK exited nonzero.\n"
    "    KeyboardInterrupt: Ctrl-C while foamToVTK runs (foamToVTK is ended).",
};

// Snapshots sort as text. With scenario1_1.vtk, scenario1_2.vtk and scenario1_10.vtk, the baseline
// source is scenario1_1.vtk and the optimised source is scenario1_2.vtk, not scenario1_10.vtk.
// Both copies are written under locked temporary names before either rename, so a failure or
// Ctrl-C before the renames leaves both outputs unchanged.
const Help export_optimization_structural_vtks = {
    "def export_optimization_structural_vtks(case_dir: str | os.PathLike[str] = '.') -> "
    "dict[str, str]",
    "Copy the first and last structural snapshots to structure_baseline.vtk and "
    "structure_optimized.vtk.\n"
    "\n"
    "The snapshots are the files scenario1_<digit>*.vtk directly in the case directory,\n"
    "ordered as text (so scenario1_10.vtk sorts before scenario1_2.vtk). Copies keep the\n"
    "permission bits and times. Both outputs change together or not at all: both copies are\n"
    "made under temporary names first (locked by the call, so that no other call's clean-up\n"
    "removes them), then renamed into place; a failure or Ctrl-C leaves both outputs as they\n"
    "were.\n"
    "\n"
    "Args:\n"
    "    case_dir: the optimisation case (made absolute against the working directory).\n"
    "\n"
    "Returns:\n"
    "    {\"baseline_source\", \"optimized_source\", \"baseline_output\", \"optimized_output\"}\n"
    "    as absolute paths.\n"
    "\n"
    "Raises:\n"
    "    FileNotFoundError: \"No converted structural VTK snapshots found in: <case_dir>\".\n"
    "    OSError: a copy fails.\n"
    "    shutil.SpecialFileError: a snapshot is a named pipe, a device or a socket.",
};

// The install follows a fixed order: validate solver_name as one directory name, check every
// target, copy every new file under a temporary name, check for Ctrl-C once more, then rename into
// place, with 0/ swapped in one exchange. When 0/ itself cannot be renamed, its entries are
// replaced inside it, and the old ones are kept aside until all new ones are in. Unheld
// temporaries are removed, except on file systems without locks, and a folder is never removed
// while the case lacks 0/.
const Help copy_solver_files = {
    "def copy_solver_files(case_dir: str, solver_name: str) -> None",
    "Install a solver's template set from options/<solver_name> into the case.\n"
    "\n"
    "The case's 0/ is replaced by a copy of the template's 0/, and each file of the\n"
    "template's system/ replaces the case's file of that name. All or nothing: every target\n"
    "is checked and every new file is copied under a temporary name first; only then do\n"
    "renames (and one exchange of 0/) put them in place. A 0/ that cannot be renamed (a\n"
    "mount point, a folder of a container image's lower layer) has its entries replaced\n"
    "inside it instead, the old ones kept aside in it until all new ones are in. A failure (a\n"
    "full disk, a named pipe or device, a 0/ whose content may not be removed) or Ctrl-C\n"
    "(looked at during the copies, during each step of a replacement inside 0/, and once\n"
    "more just before the renames) leaves the case as it was, with nothing left behind.\n"
    "Each temporary file and folder is locked by its call while the call runs; temporaries\n"
    "in the case that no call holds are removed (never on a file system without locks, and\n"
    "never a folder while the case has no 0/, as it may hold the case's only fields); a\n"
    "temporary folder that another call's removal took before it was locked is made anew.\n"
    "constant/ and other files are untouched.\n"
    "\n"
    "Args:\n"
    "    case_dir: the case directory (text; a path object is refused).\n"
    "    solver_name: the folder under options/, e.g. \"DASimpleFoam\" (text form, stripped).\n"
    "\n"
    "Raises:\n"
    "    ValueError: \"solver_name must be a non-empty string.\", or a name that is not a\n"
    "        single directory name.\n"
    "    FileNotFoundError: \"Solver options directory was not found: <path>\", or a\n"
    "        missing template or case folder.\n"
    "    TypeError: a case_dir that is not text.\n"
    "    PermissionError: the case's 0/ content may not be removed.\n"
    "    shutil.SpecialFileError: a template file or a system target is a named pipe, a\n"
    "        device or a socket.\n"
    "    shutil.Error: files of a template sub-folder that could not be copied.",
};

// Matching uses the stripped line, so an indented "  RASModel kEpsilon;" becomes "    RASModel
// kOmegaSST;" with the fixed indent and padding. Every matching line is rewritten, and the file is
// written back with LF line ends. Invalid UTF-8 raises and leaves the file as it was.
const Help write_turbulence_model = {
    "def write_turbulence_model(case_dir: str | os.PathLike[str], turbulence_model: str) -> "
    "None",
    "Set the RAS turbulence model in the case's constant/turbulenceProperties.\n"
    "\n"
    "Every line whose stripped text begins with the keyword RASModel is replaced by\n"
    "\"    RASModel             <model>;\"; all other lines stay, with LF line ends.\n"
    "\n"
    "Args:\n"
    "    case_dir: the case directory.\n"
    "    turbulence_model: the OpenFOAM model name, e.g. \"kOmegaSST\" (not validated).\n"
    "\n"
    "Raises:\n"
    "    FileNotFoundError: no constant/turbulenceProperties.\n"
    "    UnicodeDecodeError: the file is not valid UTF-8 (it is left unchanged).\n"
    "    shutil.SpecialFileError: the file is a named pipe or another non-regular file.",
};

// The method depends on the mesh points files. If both cases have points.gz of the same size, each
// field in the destination 0/ is replaced by a whole-file copy. Any difference runs mapFields from
// the source's highest time, for example 500 out of 0, 100 and 500. Fields that mapFields writes
// into a folder such as 0.0000 are moved into 0/. Stagings into one destination take turns on a
// lock over its 0/.
const Help stage_warm_start_field = {
    "def stage_warm_start_field(initialize_from: str | os.PathLike[str], work_dir: str | "
    "os.PathLike[str], dst_case_dir: str | os.PathLike[str]) -> dict[str, typing.Any]",
    "Stage the converged field of a finished case into another case's 0/ (warm start).\n"
    "\n"
    "The source time is the source case's top-level folder with the highest numeric name\n"
    "above 0 (e.g. 500 or 0.0015). When both cases' constant/polyMesh/points (or points.gz)\n"
    "have the same name and size, each field of the destination's 0/ is replaced by the\n"
    "source's copy; otherwise `mapFields <src> -consistent -sourceTime <time>` maps the\n"
    "fields in place (mapFields must be on PATH; its output goes to\n"
    "<dst_case_dir>/log_mapfields.txt); fields that it writes into a new time-0 folder named\n"
    "otherwise (e.g. 0.0000, from the controlDict's time format) are moved into 0/.\n"
    "\n"
    "Each copied field is replaced whole (copied under a temporary name, then renamed).\n"
    "Stagings into one case take turns: each holds a lock on the destination's 0/ folder\n"
    "(Ctrl-C ends the wait). Temporary files in 0/ that no call holds locked are removed,\n"
    "and staged_fields lists real fields only.\n"
    "\n"
    "Args:\n"
    "    initialize_from: the source case: a folder name under work_dir, or a path (an\n"
    "        absolute one ignores work_dir).\n"
    "    work_dir: the directory that holds the source case; the base that a relative\n"
    "        initialize_from is joined to (not the destination).\n"
    "    dst_case_dir: the destination case, whose 0/ folder is overwritten.\n"
    "\n"
    "Returns:\n"
    "    {\"initialize_from\": str(initialize_from), \"method\": \"copy\" or \"mapfields\",\n"
    "    \"src_time\": the source folder's name, \"staged_fields\": sorted field names}.\n"
    "\n"
    "Raises:\n"
    "    ValueError: the source case is missing, has no time folder, or the destination has\n"
    "        no 0/ folder.\n"
    "    RuntimeError: mapFields exited nonzero (see the log).\n"
    "    KeyboardInterrupt: Ctrl-C while mapFields runs (mapFields is ended) or while\n"
    "        waiting for another staging into the same case.",
};

}  // namespace kelvane::py::doc
