// Help of the module functions of contour numerics and airfoil profiles.
#include "kelvane_base/docstrings.hpp"

namespace kelvane::py::doc {

// Adjacent string literals are joined with no separator, so each docstring line ends in an
// explicit \n and a wrapped phrase keeps its space at the end of the earlier piece. The check
// described looks only at the head of the bytes, so two bytes of junk still count as valid here
// and are left for the parse step to refuse.
const Help is_valid_airfoil_dat_content = {
    "def _is_valid_airfoil_dat_content(content: bytes | None) -> bool",
    "Tell whether bytes may be an airfoil DAT file: not empty and not a web page.\n"
    "\n"
    "Args:\n"
    "    content: the file's bytes, or None.\n"
    "\n"
    "Returns:\n"
    "    False for None, empty content, or content whose first 300 bytes hold \"<html\" or\n"
    "    \"<!doctype\" (any case); True otherwise (nothing else is examined).",
};

// The signature is split after "tuple[str, ", and that trailing space keeps the joined line
// readable. As the text states, percent-of-chord input is detected by an x beyond 1.5: in a file
// whose largest x is 100, every x is divided by 100, which brings the trailing edge to 1.0 before
// the [-0.1, 1.1] check.
const Help parse_airfoil_dat_content = {
    "def _parse_airfoil_dat_content(content: bytes) -> tuple[str, "
    "numpy.typing.NDArray[numpy.float64]]",
    "Parse the bytes of an airfoil DAT file into its name and an N x 2 array of points.\n"
    "\n"
    "The bytes are read as Latin-1. The first line is the name (\"AIRFOIL\" when blank);\n"
    "later lines whose first two tokens are numbers are points (commas separate, extra\n"
    "columns are ignored, other lines skipped). A first row of two whole counts >= 2 with\n"
    "enough rows after it is the counted (Lednicer) layout: upper and lower blocks from the\n"
    "leading edge, joined into one contour from the trailing edge. Points with x beyond 1.5\n"
    "are divided by the largest |x| (percent of chord).\n"
    "\n"
    "Args:\n"
    "    content: the file's bytes.\n"
    "\n"
    "Returns:\n"
    "    (name, points) with points in chord units.\n"
    "\n"
    "Raises:\n"
    "    ValueError: empty content, fewer than 4 coordinate rows, x of zero extent, or x\n"
    "        outside [-0.1, 1.1] after scaling.",
};

// Paired with the next entry: the array returned here is the `second` argument there, and param
// and values must be passed again unchanged. With three knots both end moments are pinned to zero,
// so only the middle moment is solved for.
const Help fit_natural_cubic_spline = {
    "def _fit_natural_cubic_spline(param: numpy.typing.ArrayLike, values: "
    "numpy.typing.ArrayLike) -> numpy.typing.NDArray[numpy.float64]",
    "Fit a natural cubic spline through (param, values) and return its knot moments.\n"
    "\n"
    "Args:\n"
    "    param: strictly increasing knots (real numbers).\n"
    "    values: one value per knot.\n"
    "\n"
    "Returns:\n"
    "    The second derivative at each knot (zero at both ends), for\n"
    "    _evaluate_natural_cubic_spline.\n"
    "\n"
    "Raises:\n"
    "    ValueError: \"Need at least two spline knots.\", \"Spline parameter must be strictly\n"
    "        increasing.\", or an argument that is not one-dimensional or has the wrong length.\n"
    "    TypeError: an argument that does not hold real numbers.",
};

// Queries outside the knots are extrapolated with the end cubic pieces rather than clamped, so a
// query of 1.2 on knots 0..1 continues the last piece.
const Help evaluate_natural_cubic_spline = {
    "def _evaluate_natural_cubic_spline(param: numpy.typing.ArrayLike, values: "
    "numpy.typing.ArrayLike, second: numpy.typing.ArrayLike, query: numpy.typing.ArrayLike) "
    "-> numpy.typing.NDArray[numpy.float64]",
    "Evaluate a natural cubic spline at the query points.\n"
    "\n"
    "Args:\n"
    "    param: the knots given to _fit_natural_cubic_spline.\n"
    "    values: the values at the knots.\n"
    "    second: the moments that _fit_natural_cubic_spline returned.\n"
    "    query: parameter values in any order; outside the knots the end pieces continue.\n"
    "\n"
    "Returns:\n"
    "    One value per query, in the queries' order.\n"
    "\n"
    "Raises:\n"
    "    ValueError: fewer than two knots, or arguments of mismatched shape.\n"
    "    TypeError: an argument that does not hold real numbers.",
};

// Feeds _evaluate_cubic_hermite as its `tangents` argument. Tangents are per unit of param, so
// knots rescaled from 0..1 to 0..10 give tangents ten times smaller for the same values.
const Help compute_pchip_tangents = {
    "def _compute_pchip_tangents(param: numpy.typing.ArrayLike, values: "
    "numpy.typing.ArrayLike) -> numpy.typing.NDArray[numpy.float64]",
    "Compute shape-preserving (PCHIP) tangents of the values at the knots.\n"
    "\n"
    "Args:\n"
    "    param: strictly increasing knots.\n"
    "    values: one value per knot.\n"
    "\n"
    "Returns:\n"
    "    d(value)/d(param) at each knot (per unit of param), for _evaluate_cubic_hermite;\n"
    "    zero at local extrema.\n"
    "\n"
    "Raises:\n"
    "    ValueError: \"Need at least two knots for Hermite interpolation.\", \"Hermite\n"
    "        parameter must be strictly increasing.\", or arguments of mismatched shape.",
};

// Unlike the spline pair, any tangents may be given, so the curve preserves shape only when they
// come from _compute_pchip_tangents.
const Help evaluate_cubic_hermite = {
    "def _evaluate_cubic_hermite(param: numpy.typing.ArrayLike, values: "
    "numpy.typing.ArrayLike, tangents: numpy.typing.ArrayLike, query: numpy.typing.ArrayLike) "
    "-> numpy.typing.NDArray[numpy.float64]",
    "Evaluate the piecewise cubic Hermite curve through the knots at the query points.\n"
    "\n"
    "Args:\n"
    "    param: the knots.\n"
    "    values: the values at the knots.\n"
    "    tangents: the derivatives at the knots (e.g. from _compute_pchip_tangents).\n"
    "    query: parameter values in any order; outside the knots the end pieces continue.\n"
    "\n"
    "Returns:\n"
    "    One value per query, in the queries' order.\n"
    "\n"
    "Raises:\n"
    "    ValueError: fewer than two knots, or arguments of mismatched shape.",
};

// With the default 200 rows the leading edge is row 100, and rows 0 and 199 are both (1.0, 0.0);
// with the minimum of 4 rows the leading edge is row 2. The input must already start and end away
// from the leading edge, since a smallest x in the first or last row is refused.
const Help standardize_airfoil_points = {
    "def _standardize_airfoil_points(points: numpy.typing.ArrayLike, target_points: int = "
    "200) -> numpy.typing.NDArray[numpy.float64]",
    "Resample an airfoil contour to the standard form of cosine-spaced points.\n"
    "\n"
    "The contour runs from the trailing edge over the upper surface to the leading edge\n"
    "(smallest x) and back over the lower surface; it is not scaled or rotated.\n"
    "\n"
    "Args:\n"
    "    points: N x 2 (x, y) rows in chord units; a repeated closing row is dropped.\n"
    "    target_points: the number of output rows, at least 4.\n"
    "\n"
    "Returns:\n"
    "    A new target_points x 2 array: rows 0 and -1 are exactly (1.0, 0.0), the leading\n"
    "    edge is row target_points // 2, every x lies in [0, 1].\n"
    "\n"
    "Raises:\n"
    "    ValueError: \"target_points must be at least 4.\", too few distinct points, the\n"
    "        smallest x in the first or last row, a collapsed surface, or points that are\n"
    "        not N x 2.",
};

// The file is left alone only when both conditions hold. A 200-point file whose first line is
// numeric is still rewritten with the file's stem as its name, and it is reported as a fixed
// numeric header rather than a resample. Its Python name has no leading underscore, unlike the
// helpers it builds on.
const Help ensure_airfoil_dat_format = {
    "def ensure_airfoil_dat_format(dat_path: str | os.PathLike[str], target_points: int = 200) "
    "-> tuple[bool, str]",
    "Bring an airfoil DAT file on disk to the standard form, unless it already has it.\n"
    "\n"
    "A file with exactly target_points points and a name line that is not numeric is left\n"
    "untouched. Otherwise its contour is resampled (_standardize_airfoil_points) and the\n"
    "file rewritten: the name line (the file's stem when the name was numeric), then one\n"
    "\"x y\" row per point with ten decimals.\n"
    "\n"
    "Args:\n"
    "    dat_path: the DAT file.\n"
    "    target_points: the number of points of the standard form.\n"
    "\n"
    "Returns:\n"
    "    (rewritten, note): (False, \"already has N points\"), (True, \"fixed numeric header\")\n"
    "    or (True, \"resampled from M to N points\").\n"
    "\n"
    "Raises:\n"
    "    ValueError: \"Airfoil file contains invalid content: <path>\" (empty or a web page),\n"
    "        or the parse and standardisation errors.\n"
    "    FileNotFoundError: no such file.\n"
    "    shutil.SpecialFileError: the file is a named pipe or another non-regular file.",
};

// Only malformed tokens give False. A value that float() cannot take at all, such as None, still
// raises, so callers scanning mixed data must pass text or numbers.
const Help try_float = {
    "def _try_float(s: str | bytes | float) -> bool",
    "Tell whether a token converts to a floating-point number.\n"
    "\n"
    "Args:\n"
    "    s: the token, usually text such as \"1.5e-3\", \"nan\" or \"inf\".\n"
    "\n"
    "Returns:\n"
    "    True when float(s) succeeds, False when it refuses the token as malformed.\n"
    "\n"
    "Raises:\n"
    "    TypeError: a value without any numeric conversion, such as None.",
};

// Case and blanks are free, so "NACA 2412" and "naca2412" write the same file and return the same
// canonical name. The camber-location error is separate from the name error, so a name of the
// right form can still be refused.
const Help write_naca4_airfoil_dat = {
    "def _write_naca4_airfoil_dat(airfoil_name: str, save_path: str | os.PathLike[str], "
    "target_points: int = 200) -> str",
    "Write a NACA four-digit profile, computed analytically, as a standard DAT file.\n"
    "\n"
    "The section has a sharp trailing edge; no network is used. Missing parent folders of\n"
    "save_path are created and an existing file is replaced.\n"
    "\n"
    "Args:\n"
    "    airfoil_name: \"naca\" and four digits (case and blanks between are free), e.g.\n"
    "        \"NACA 2412\".\n"
    "    save_path: the DAT file to write.\n"
    "    target_points: the number of coordinate rows, at least 4.\n"
    "\n"
    "Returns:\n"
    "    The canonical name, e.g. \"naca2412\" (also the file's name line).\n"
    "\n"
    "Raises:\n"
    "    ValueError: \"Expected a NACA four-digit profile, got `<name>`.\", \"target_points must\n"
    "        be at least 4.\", or \"Invalid NACA four-digit camber location in `<name>`.\".",
};

// The four-digit route never touches the network, so a name such as naca2412 succeeds offline and
// leaves timeout, retries and retry_delay unused. With the defaults, a host that is down costs 5
// attempts, each trying https then http, with four pauses of 5 s between them. Failures come back
// as (False, note), so only configuration, name-type and NACA errors escape as exceptions.
const Help download_airfoil_from_uiuc = {
    "def download_airfoil_from_uiuc(airfoil_name: str, save_path: str | os.PathLike[str], "
    "timeout: float = 20, retries: int = 5, retry_delay: float = 5, target_points: int = 200) "
    "-> tuple[bool, str]",
    "Obtain an airfoil DAT file: NACA four-digit names are computed, others downloaded.\n"
    "\n"
    "Other names are fetched from the UIUC airfoil coordinate database (a mirror is set with\n"
    "KELVANE_AIRFOIL_DB_HOST) as https://<host>/ads/coord/<name>.dat, then over http, in\n"
    "`retries` attempts with `retry_delay` seconds between them. TLS certificates are always\n"
    "verified (SSL_CERT_FILE / SSL_CERT_DIR name the trusted ones). A body that is empty, a\n"
    "web page, or larger than 4 MiB (4194304 bytes) is refused. An accepted body is brought to the\n"
    "standard form (ensure_airfoil_dat_format) in a temporary file that replaces save_path\n"
    "only when that succeeded. save_path's folder is not created.\n"
    "\n"
    "Args:\n"
    "    airfoil_name: the profile name, lower-cased, e.g. \"clarky\" (must be text).\n"
    "    save_path: the DAT file to write.\n"
    "    timeout: seconds allowed for each request.\n"
    "    retries: number of attempts, each trying both URLs.\n"
    "    retry_delay: pause in seconds after a failed attempt but the last.\n"
    "    target_points: number of points of the standard form.\n"
    "\n"
    "Returns:\n"
    "    (True, \"downloaded from <url>\") or (True, \"generated <name> analytically with a sharp\n"
    "    trailing edge\"); on failure (False, <note of the last failed request>), e.g.\n"
    "    \"<url> HTTP 404\" or \"<url> returned non-airfoil content\". Network and content\n"
    "    failures are reported this way, not raised.\n"
    "\n"
    "Raises:\n"
    "    ValueError: the NACA route's errors (see _write_naca4_airfoil_dat).\n"
    "    RuntimeError: an invalid KELVANE_AIRFOIL_DB_HOST.\n"
    "    AttributeError: an airfoil_name that is not text.\n"
    "    KeyboardInterrupt: Ctrl-C during a request or a pause.",
};

// The cache key is the stripped, lower-cased name, so " NACA2412 " and "naca2412" share
// profiles/naca2412.dat. A name holding "/" is refused since it would not name a single file
// directly in profiles_dir. A (False, note) result from the download is turned into the
// RuntimeError that quotes the last note.
const Help prepare_airfoil_profile = {
    "def prepare_airfoil_profile(airfoil_profile: str, profiles_dir: str | os.PathLike[str] = "
    "'profiles', target_points: int = 200, timeout: float = 20, retries: int = 5, "
    "retry_delay: float = 5) -> str",
    "Stage one airfoil DAT file in the profile cache and return its profile name.\n"
    "\n"
    "The cache file is <profiles_dir>/<profile name>.dat, the name being the stripped,\n"
    "lower-cased text of airfoil_profile. A cached file is reused (brought to target_points\n"
    "by ensure_airfoil_dat_format); otherwise download_airfoil_from_uiuc obtains it.\n"
    "profiles_dir is created when missing.\n"
    "\n"
    "Args:\n"
    "    airfoil_profile: the airfoil name, e.g. \"NACA2412\" or \"clarky\".\n"
    "    profiles_dir: the cache directory (relative to the working directory).\n"
    "    target_points, timeout, retries, retry_delay: as for download_airfoil_from_uiuc.\n"
    "\n"
    "Returns:\n"
    "    The profile name (not the path), e.g. \"naca2412\".\n"
    "\n"
    "Raises:\n"
    "    ValueError: a name holding \"/\" or NUL; errors of a cached file or of the NACA route.\n"
    "    RuntimeError: \"Failed to resolve airfoil profile `<name>`. Last download error: ...\".",
};

}  // namespace kelvane::py::doc
