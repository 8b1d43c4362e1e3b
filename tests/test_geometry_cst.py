"""CST fits through OpenVSP and the shared CST packing, against the OpenVSP stand-in; the
profiles are NACA sections that the profile cache computes without network access."""
import math
import os

import numpy as np
import pytest

import kelvane_base as kb
from geometry_fixtures import add_wing, assert_model_closed, save_model, standin, vsp  # noqa: F401


def staged_contour(path):
    rows = [line.split() for line in path.read_text().splitlines()[1:]]
    return np.array(rows, dtype=float)


def independent_fit(contour, degree):
    """The CST fit as defined, written apart from the stand-in: leading edge (first smallest
    x) to the origin, trailing-edge midpoint to (1, 0), then per surface a least-squares
    fit of y - x*y_te = sqrt(x)(1-x) sum A_i C(n,i) x^i (1-x)^(n-i) over 0 < x < 1."""
    le = int(np.argmin(contour[:, 0]))
    p = (contour[:, 0] - contour[le, 0]) + 1j * (contour[:, 1] - contour[le, 1])
    p = p / ((p[0] + p[-1]) / 2)
    result = []
    for surface in (p[le::-1], p[le:]):
        x, y = surface.real, surface.imag
        y_te = y[-1]
        keep = (x > 0) & (x < 1)
        x, y = x[keep], y[keep]
        basis = np.array([[math.comb(degree, i) * xi**i * (1 - xi) ** (degree - i)
                           for i in range(degree + 1)] for xi in x])
        matrix = (np.sqrt(x) * (1 - x))[:, None] * basis
        result.append(np.linalg.lstsq(matrix, y - x * y_te, rcond=None)[0])
    return result


def cst_y(coeffs, x):
    n = len(coeffs) - 1
    shape = sum(a * math.comb(n, i) * x**i * (1 - x) ** (n - i) for i, a in enumerate(coeffs))
    return np.sqrt(x) * (1 - x) * shape


@pytest.fixture
def profiles(tmp_path):
    return tmp_path / "profiles"


# ---- fit_airfoil_cst -----------------------------------------------------------------------


def test_fit_returns_the_packages_coefficients(vsp, standin, profiles):
    result = kb.fit_airfoil_cst("naca2412", 8, profiles)
    assert list(result) == ["upper", "lower"]
    for array in result.values():
        assert type(array) is np.ndarray and array.dtype == np.float64 and array.shape == (8,)
    dat = profiles / "naca2412.dat"
    upper, lower, _, _ = vsp._airfoil.fit_cst(vsp._airfoil.read_dat(str(dat)), 7)
    assert result["upper"].tolist() == upper and result["lower"].tolist() == lower
    want_upper, want_lower = independent_fit(staged_contour(dat), 7)
    np.testing.assert_allclose(result["upper"], want_upper, rtol=1e-9)
    np.testing.assert_allclose(result["lower"], want_lower, rtol=1e-9)
    assert_model_closed(standin)


def test_fit_call_sequence(vsp, standin, tmp_path):
    # The profiles directory is reached through a link: OpenVSP gets the resolved path.
    (tmp_path / "real").mkdir()
    os.symlink(tmp_path / "real", tmp_path / "link")
    kb.fit_airfoil_cst("naca0012", "5", tmp_path / "link")
    calls = standin.journal(errors=False)
    wing, surf, xsec = calls[2][1][0], calls[3][1][0], calls[7][1][0]
    assert calls == [
        ("ClearVSPModel", ()), ("AddGeom", ("WING", "")), ("GetXSecSurf", (wing, 0)),
        ("ChangeXSecShape", (surf, 0, 12)), ("FitAfCST", (surf, 0, 7)),
        ("ChangeXSecShape", (surf, 0, 12)), ("GetXSec", (surf, 0)),
        ("ReadFileAirfoil", (xsec, str(tmp_path / "real" / "naca0012.dat"))),
        ("FitAfCST", (surf, 0, 4)), ("GetXSec", (surf, 0)), ("GetUpperCSTCoefs", (xsec,)),
        ("GetLowerCSTCoefs", (xsec,)), ("ClearVSPModel", ()),
    ]
    # Five drains, each asking for the count once; the discards after both clears too.
    assert [n for n, _ in standin.journal()].count("GetNumTotalErrors") == 7


def test_naca0012_with_8_coefficients_is_close_to_its_section(vsp, profiles):
    result = kb.fit_airfoil_cst("NACA0012", 8, profiles)
    contour = staged_contour(profiles / "naca0012.dat")
    le = int(np.argmin(contour[:, 0]))
    staged_error = 0.0
    for coeffs, surface in ((result["upper"], contour[le::-1]), (result["lower"], contour[le:])):
        staged_error = max(staged_error, np.max(np.abs(cst_y(coeffs, surface[:, 0]) - surface[:, 1])))
    x = np.linspace(0.0, 1.0, 2001)
    thickness = 0.6 * (0.2969 * np.sqrt(x) - 0.1260 * x - 0.3516 * x**2 + 0.2843 * x**3
                       - 0.1036 * x**4)
    analytic_error = max(np.max(np.abs(cst_y(result["upper"], x) - thickness)),
                         np.max(np.abs(cst_y(result["lower"], x) + thickness)))
    # Measured: 1.2e-4 from the staged and 1.1e-4 from the analytic section.
    assert staged_error < 1.5e-4 and analytic_error < 1.5e-4, (staged_error, analytic_error)


@pytest.mark.parametrize("count, degree", [(8.9, 7), ("8", 7), (2, 1), (True + 2, 2)])
def test_fit_count_is_the_integer_value(vsp, standin, profiles, count, degree):
    result = kb.fit_airfoil_cst("naca0012", count, profiles)
    assert result["upper"].shape == (degree + 1,)
    assert [a for n, a in standin.journal() if n == "FitAfCST"][-1][2] == degree


@pytest.mark.parametrize("count, error", [(1, ValueError), (0, ValueError), (-3, ValueError),
                                          ("8.5", ValueError), (None, TypeError)])
def test_bad_count_fails_after_staging_and_leaves_the_model(vsp, standin, profiles, count, error):
    vsp.AddGeom("WING", "")
    with pytest.raises(error) as err:
        kb.fit_airfoil_cst("naca0012", count, profiles)
    if isinstance(count, int):
        assert str(err.value) == "num_cst_coeffs must be >= 2."
    assert (profiles / "naca0012.dat").is_file()
    assert len(standin.geoms()) == 1 and "ClearVSPModel" not in standin.names()


def test_names_are_normalised_by_the_profile_cache(vsp, profiles):
    kb.fit_airfoil_cst("naca2412", 4, profiles)
    assert kb.fit_airfoil_cst("  NACA2412 ", 4, profiles)["upper"].shape == (4,)
    assert sorted(p.name for p in profiles.iterdir()) == ["naca2412.dat"]


@pytest.mark.parametrize(
    "operation, nth, context",
    [
        ("ChangeXSecShape", 1, "ChangeXSecShape FILE_AIRFOIL"),
        ("FitAfCST", 1, "FitAfCST reset before ReadFileAirfoil"),
        ("ChangeXSecShape", 2, "ChangeXSecShape FILE_AIRFOIL after CST reset"),
        ("ReadFileAirfoil", 1, "ReadFileAirfoil"),
        ("FitAfCST", 2, "FitAfCST"),
        # Errors of operations without their own drain surface at the next one.
        ("AddGeom", 1, "ChangeXSecShape FILE_AIRFOIL"),
        ("GetXSec", 1, "ReadFileAirfoil"),
    ],
)
def test_fit_drains(vsp, standin, profiles, operation, nth, context):
    standin.inject(operation, nth, error=("b", "a"))
    with pytest.raises(RuntimeError) as err:
        kb.fit_airfoil_cst("naca0012", 8, profiles)
    assert str(err.value) == f"{context}: a | b"
    assert_model_closed(standin)


def test_fit_leaves_no_errors_after_the_last_drain(vsp, standin, profiles):
    standin.inject("GetLowerCSTCoefs", error="late")
    kb.fit_airfoil_cst("naca0012", 3, profiles)
    assert_model_closed(standin)


def test_stale_errors_do_not_fail_the_next_fit(vsp, standin, profiles, tmp_path):
    # A refused reference geometry leaves FindParm's error behind ClearVSPModel ...
    wing = add_wing(vsp)
    standin.remove_parm(wing, "WingGeom", "TotalArea")
    path = save_model(vsp, tmp_path / "bare.vsp3")
    with pytest.raises(RuntimeError, match="does not provide"):
        kb.read_vsp_reference_geometry(path)
    # ... and errors recorded before a call at all are dropped by its first clear.
    standin.record_error("FindParm::Can't Find Parm TotalArea WingGeom")
    assert kb.fit_airfoil_cst("naca0012", 4, profiles)["lower"].shape == (4,)


def test_unreadable_profile_is_reported_by_its_drain(vsp, standin, profiles):
    profiles.mkdir()
    rows = "".join(f"{x:.4f} {4.0 * y:.4f}\n" for x, y in
                   [(1, 0), (0.5, 1), (0, 0), (0.5, -1), (1, 0)] * 1)
    (profiles / "tall.dat").write_text("tall\n" + rows)
    with pytest.raises(RuntimeError) as err:
        kb.fit_airfoil_cst("tall", 4, profiles)
    path = os.path.realpath(profiles / "tall.dat")
    assert str(err.value) == f"ReadFileAirfoil: ReadFileAirfoil::Error reading airfoil file {path}"
    assert_model_closed(standin)


@pytest.mark.parametrize("count, returned", [(2, 3), (33, 31)])
def test_fit_refuses_a_count_that_openvsp_changed(vsp, standin, profiles, count, returned):
    standin.cap_degree(2, 30)  # as real OpenVSP keeps its CST degrees
    with pytest.raises(RuntimeError) as err:
        kb.fit_airfoil_cst("naca0012", count, profiles)
    assert str(err.value) == (f"OpenVSP returned {returned} upper and {returned} lower CST "
                              f"coefficients, expected {count} per surface.")
    assert_model_closed(standin)


@pytest.mark.parametrize(
    "operation, nth, calls",
    [("FitAfCST", 2, 10), ("ClearVSPModel", 1, 2)],  # a failing first clear: still a second
)
def test_fit_exceptions_pass_through_after_the_closing_clear(vsp, standin, profiles, operation,
                                                             nth, calls):
    boom = MemoryError(operation)
    standin.inject(operation, nth, exception=boom)
    with pytest.raises(MemoryError) as err:
        kb.fit_airfoil_cst("naca0012", 8, profiles)
    assert err.value is boom and len(standin.names()) == calls
    assert_model_closed(standin)


def test_a_model_loaded_before_the_fit_is_cleared(vsp, standin, profiles):
    vsp.AddGeom("WING", "")
    kb.fit_airfoil_cst("naca0012", 8, profiles)
    assert_model_closed(standin)
