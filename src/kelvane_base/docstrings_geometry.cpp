// Help of the module functions of OpenVSP geometry, planform helpers and CST.
#include "kelvane_base/docstrings.hpp"

namespace kelvane::py::doc {

// The signature literal is split after "group_name: ", so "str" continues on the next literal. By
// the text, numeric text such as "0.5" is accepted, while "abc" raises before any parm changes.
// Errors that OpenVSP records during the set are not raised here; they wait for
// openvsp_raise_errors.
const Help openvsp_set_geom_parm = {
    "def openvsp_set_geom_parm(vsp: typing.Any, geom_id: str, parm_name: str, group_name: "
    "str, value: float) -> None",
    "Resolve a geometry parm id and set it to a scalar value.\n"
    "\n"
    "Args:\n"
    "    vsp: the openvsp package; acts on the model it has loaded.\n"
    "    geom_id: the geometry's id.\n"
    "    parm_name: the parameter name, e.g. \"TotalArea\".\n"
    "    group_name: the parameter group, e.g. \"WingGeom\".\n"
    "    value: the new value (a number or numeric text, set as a float).\n"
    "\n"
    "OpenVSP's recorded errors are left for openvsp_raise_errors.\n"
    "\n"
    "Raises:\n"
    "    RuntimeError: \"OpenVSP parm not found: geom=<id>, group=<group>, parm=<name>\".\n"
    "    ValueError, TypeError: a value without float conversion (nothing is set).",
};

// Unlike openvsp_set_geom_parm there is no group argument, because the parm is looked up on the
// cross-section alone. The not-found text therefore names only the xsec and the parm.
const Help openvsp_set_xsec_parm = {
    "def openvsp_set_xsec_parm(vsp: typing.Any, xsec_id: str, parm_name: str, value: float) "
    "-> None",
    "Resolve a cross-section parm id and set it to a scalar value.\n"
    "\n"
    "Args:\n"
    "    vsp: the openvsp package; acts on the model it has loaded.\n"
    "    xsec_id: the cross-section's id.\n"
    "    parm_name: the parameter name, e.g. \"ContLERad\".\n"
    "    value: the new value (a number or numeric text, set as a float).\n"
    "\n"
    "Raises:\n"
    "    RuntimeError: \"OpenVSP xsec parm not found: xsec=<id>, parm=<name>\".\n"
    "    ValueError, TypeError: a value without float conversion (nothing is set).",
};

// By the text, a context of "FitAfCST" with two pending errors A and B yields "FitAfCST: A | B".
// With nothing pending the call returns quietly, and because the stack is drained, a second call
// finds nothing.
const Help openvsp_raise_errors = {
    "def openvsp_raise_errors(vsp: typing.Any, context: object) -> None",
    "Raise one combined exception if OpenVSP reported errors.\n"
    "\n"
    "Drains OpenVSP's error stack (through the package, or its ErrorMgrSingleton_getInstance\n"
    "manager); a package that offers neither is left alone.\n"
    "\n"
    "Args:\n"
    "    vsp: the openvsp package.\n"
    "    context: names the step that failed; its text form begins the message.\n"
    "\n"
    "Raises:\n"
    "    RuntimeError: \"<context>: <error> | <error> ...\" when errors were pending.",
};

// Traced with the stated formula, area_fraction 0.5 on a wing whose TotalArea is 20 gives
// reference_area 10, while reference_span stays the full TotalProjectedSpan. Because the text says
// the model is emptied, a caller holding its own OpenVSP model has to load it again afterwards.
const Help read_vsp_reference_geometry = {
    "def read_vsp_reference_geometry(vsp3_path: str | os.PathLike[str], wing_name: str = "
    "'Wing', area_fraction: float = 1.0) -> dict[str, float]",
    "Read aerodynamic reference area, length, and projected span from a named OpenVSP wing "
    "component.\n"
    "\n"
    "Loads the file into OpenVSP's process-wide model and empties the model again on return\n"
    "or failure, discarding any model the caller had loaded.\n"
    "\n"
    "Args:\n"
    "    vsp3_path: the VSP3 file (made absolute against the working directory).\n"
    "    wing_name: the name of exactly one wing component.\n"
    "    area_fraction: scales the area only (e.g. 0.5 for a half model); must be > 0.\n"
    "\n"
    "Returns:\n"
    "    {\"reference_area\": fraction x TotalArea, \"reference_length\": MAC,\n"
    "    \"reference_span\": TotalProjectedSpan (whole span, not halved)}, in the file's units.\n"
    "\n"
    "Raises:\n"
    "    RuntimeError: no openvsp package; OpenVSP read errors; not exactly one component so\n"
    "        named; a missing WingGeom parameter.\n"
    "    FileNotFoundError: \"OpenVSP file was not found: <path>\".\n"
    "    ValueError: area_fraction <= 0, or a read area, length or span <= 0.",
};

// By the stated rule, z [0, 1, 3] with sweeps [45, 0] gives [0.0, 1.0, 1.0]: tan 45° x 1 adds 1,
// then tan 0° x 2 adds 0. Stations beyond len(spanwise_sweep) + 1 are not listed as an error.
const Help sweep_to_x = {
    "def sweep_to_x(spanwise_z: collections.abc.Sequence[float], spanwise_sweep: "
    "collections.abc.Sequence[float]) -> list[float]",
    "Compute the cumulative leading-edge x offsets of the stations from sweep angles.\n"
    "\n"
    "Args:\n"
    "    spanwise_z: spanwise station positions, root first (any length unit).\n"
    "    spanwise_sweep: one leading-edge sweep angle per segment, in degrees.\n"
    "\n"
    "Returns:\n"
    "    len(spanwise_sweep) + 1 offsets, the first 0.0; each adds tan(sweep) x dz.\n"
    "\n"
    "Raises:\n"
    "    IndexError: fewer than len(spanwise_sweep) + 1 stations.\n"
    "    TypeError, ValueError: an item that does not convert to a number.",
};

// Traced with the stated line, z from 0 to 10 with values 1 and 3 gives 2 at fraction 0.5 and 4 at
// fraction 1.5. Intermediate stations change nothing, and equal first and last z return 1 for
// every fraction.
const Help interpolate_spanwise = {
    "def interpolate_spanwise(spanwise_z: collections.abc.Sequence[float], spanwise_values: "
    "collections.abc.Sequence[float], fractions: collections.abc.Iterable[float]) -> "
    "list[float]",
    "Interpolate a spanwise quantity on the line between the first and last stations.\n"
    "\n"
    "Args:\n"
    "    spanwise_z: station positions; only the first and last are read.\n"
    "    spanwise_values: the quantity at the stations; only the first and last are read.\n"
    "    fractions: positions along the span, 0 at the first and 1 at the last station\n"
    "        (values outside extrapolate).\n"
    "\n"
    "Returns:\n"
    "    One value per fraction; the first value for every fraction when the span is 0.\n"
    "\n"
    "Raises:\n"
    "    IndexError: an empty spanwise_z or spanwise_values.\n"
    "    TypeError, ValueError: an item that does not convert to a number.",
};

// By the stated defaults, chords [2, 1] and spans [3, 2] with both references None give (7.5,
// 1.5): the mean chord is 1.5 and the span sum is 5. Giving only reference_area keeps that value
// and still derives the length from the chords.
const Help reference_geometry = {
    "def reference_geometry(chords: collections.abc.Sequence[float], spans: "
    "collections.abc.Iterable[float], reference_area: float | None, reference_length: "
    "float | None) -> tuple[float, float]",
    "Return the reference area and length: explicit values, or chord and span defaults.\n"
    "\n"
    "Args:\n"
    "    chords: the section chords (their mean is the default length).\n"
    "    spans: the segment spans (their sum is the wing span).\n"
    "    reference_area: the area, or None for mean chord x wing span.\n"
    "    reference_length: the length, or None for the mean chord.\n"
    "\n"
    "Returns:\n"
    "    (area, length) as floats, in the caller's units.\n"
    "\n"
    "Raises:\n"
    "    ZeroDivisionError: empty chords.\n"
    "    TypeError, ValueError: a value that does not convert to a number.",
};

// The degree is one less than the count, so num_cst_coeffs 6 fits degree 5 and returns six values
// per surface. By the text the count check comes after staging, so a bad count of 1 can still
// leave a fetched profile in profiles_dir.
const Help fit_airfoil_cst = {
    "def fit_airfoil_cst(airfoil_name: str, num_cst_coeffs: int, profiles_dir: str | "
    "os.PathLike[str] = 'profiles') -> dict[str, numpy.typing.NDArray[numpy.float64]]",
    "Fit CST coefficients to an airfoil profile.\n"
    "\n"
    "Stages the profile with prepare_airfoil_profile, loads it into a temporary OpenVSP wing\n"
    "and fits it with FitAfCST of degree num_cst_coeffs - 1. OpenVSP's process-wide model is\n"
    "emptied before and after, discarding any model the caller had loaded.\n"
    "\n"
    "Args:\n"
    "    airfoil_name: the airfoil name (see prepare_airfoil_profile).\n"
    "    num_cst_coeffs: coefficients per surface, at least 2 (int() is applied).\n"
    "    profiles_dir: the profile cache directory.\n"
    "\n"
    "Returns:\n"
    "    {\"upper\": array, \"lower\": array}, num_cst_coeffs floats each.\n"
    "\n"
    "Raises:\n"
    "    RuntimeError: no openvsp package; errors that OpenVSP recorded (\"<step>: ...\"); a\n"
    "        profile that cannot be obtained.\n"
    "    ValueError: \"num_cst_coeffs must be >= 2.\" (after the profile was staged).",
};

// By the stated packing, two sections with 5 coefficients give 20 floats. They run upper of
// section 0, lower of section 0, upper of section 1, then lower of section 1.
// validate_section_cst_coeffs below checks that same length.
const Help resolve_section_cst_coeffs = {
    "def resolve_section_cst_coeffs(airfoil_profiles: collections.abc.Iterable[str], "
    "n_cst_coeffs: int, case_dir: str) -> list[float]",
    "Fit CST coefficients for each requested section profile in one case-local profiles "
    "directory.\n"
    "\n"
    "Each profile is fitted with fit_airfoil_cst, cached in <case_dir>/profiles.\n"
    "\n"
    "Args:\n"
    "    airfoil_profiles: one profile name per section, in section order.\n"
    "    n_cst_coeffs: coefficients per surface (an integer; a float is truncated).\n"
    "    case_dir: the case directory (text; a path object is refused).\n"
    "\n"
    "Returns:\n"
    "    The shared CST packing: for each section its upper, then its lower coefficients;\n"
    "    2 x sections x n_cst_coeffs floats.\n"
    "\n"
    "Raises:\n"
    "    TypeError: n_cst_coeffs that is not a number, or case_dir that is not text.\n"
    "    OverflowError: n_cst_coeffs outside the 32-bit range.\n"
    "    RuntimeError, ValueError: a section's fit failed (see fit_airfoil_cst).",
};

// The message spells the expected count out, so 3 sections with n_cst_coeffs 4 expect 24 values. A
// list of 23 raises, while None skips the check entirely. Only the length is compared, so values
// of any type pass.
const Help validate_section_cst_coeffs = {
    "def validate_section_cst_coeffs(cst_coeffs: collections.abc.Sized | None, n_cst_coeffs: "
    "int, n_sections: int, label: str | None = 'section') -> None",
    "Validate the shared CST packing: two surfaces per section and n_cst_coeffs values per "
    "surface.\n"
    "\n"
    "Args:\n"
    "    cst_coeffs: the packing (only its length is checked), or None to skip the check.\n"
    "    n_cst_coeffs: coefficients per surface (an integer; a float is truncated).\n"
    "    n_sections: number of sections (an integer).\n"
    "    label: names what is counted in the message.\n"
    "\n"
    "Raises:\n"
    "    ValueError: \"Expected <2 x n_sections x n_cst_coeffs> <label> CST coefficients for\n"
    "        <n_sections> sections and n_cst_coeffs=<n>, but received <length>.\"\n"
    "    TypeError: a count that is not a number, or a label that is not text.\n"
    "    OverflowError: a count outside the 32-bit range.",
};

// Only the first geometry named geom_name is converted, so a second component sharing that name
// keeps its airfoils. xsec_indices None converts every section, and n_cst_coeffs 8 fits degree 7
// on each.
const Help convert_vsp3_to_cst = {
    "def convert_vsp3_to_cst(case_dir: str | os.PathLike[str], n_cst_coeffs: int, "
    "vsp3_filename: str, geom_name: str, xsec_indices: collections.abc.Iterable[int] | None "
    "= None) -> None",
    "Convert selected OpenVSP airfoil sections in a case-local VSP3 file to CST.\n"
    "\n"
    "The function updates the case-local VSP3 file in place: each chosen section of the\n"
    "first geometry named geom_name is fitted with FitAfCST of degree n_cst_coeffs - 1 and\n"
    "its ContLERad set to 0.0, then the whole model is written back. OpenVSP's\n"
    "process-wide model is emptied before and after.\n"
    "\n"
    "Args:\n"
    "    case_dir: the case directory.\n"
    "    n_cst_coeffs: coefficients per surface, at least 2 (int() is applied).\n"
    "    vsp3_filename: the file name in case_dir, e.g. \"wing.vsp3\".\n"
    "    geom_name: the geometry's name, e.g. \"Wing\".\n"
    "    xsec_indices: the section indices to convert; None for every section.\n"
    "\n"
    "Raises:\n"
    "    RuntimeError: no openvsp package; OpenVSP errors while reading, fitting or writing;\n"
    "        no geometry so named; a section without ContLERad.\n"
    "    ValueError: \"n_cst_coeffs must be >= 2.\".\n"
    "    FileNotFoundError: \"Case-local <file> was not found: <path>\".",
};

}  // namespace kelvane::py::doc
