"""Contour numerics as Python sees them: splines, PCHIP, Hermite evaluation, standardisation."""
import numpy as np
import pytest
from scipy.interpolate import CubicHermiteSpline, CubicSpline, PchipInterpolator

import kelvane_base as kb

RTOL = 1e-12
ATOL = 1e-12


def assert_close(actual, desired):
    """Relative 1e-12; near zero absolute 1e-12 of the data set's magnitude (SciPy's own natural
    end moments, exactly zero in theory, come back as about 1e-15 of the largest moment)."""
    scale = max(1.0, float(np.abs(desired).max(initial=0.0)))
    np.testing.assert_allclose(actual, desired, rtol=RTOL, atol=ATOL * scale)


def random_knot_sets(count, seed):
    """Strictly increasing knots with values, of 2 to 80 knots, gaps between 0.05 and 2."""
    rng = np.random.default_rng(seed)
    for _ in range(count):
        n = int(rng.integers(2, 81))
        knots = rng.uniform(-3.0, 3.0) + np.cumsum(rng.uniform(0.05, 2.0, n))
        values = rng.uniform(-4.0, 4.0, n)
        if rng.random() < 0.3:  # monotone data and flat stretches exercise the PCHIP limiter
            values = np.sort(values)
            values[n // 3 : n // 2] = values[n // 3]
        queries = np.concatenate(
            [rng.uniform(knots[0] - 2.0, knots[-1] + 2.0, 40), knots, [knots[0] - 5.0, knots[-1] + 5.0]]
        )
        yield knots, values, queries


def test_functions_are_exported_in_interface_order():
    names = [n for n in vars(kb) if not n.startswith("__")]
    ours = [
        "_is_valid_airfoil_dat_content",
        "_parse_airfoil_dat_content",
        "_fit_natural_cubic_spline",
        "_evaluate_natural_cubic_spline",
        "_compute_pchip_tangents",
        "_evaluate_cubic_hermite",
        "_standardize_airfoil_points",
        "ensure_airfoil_dat_format",
        "_try_float",
        "_write_naca4_airfoil_dat",
    ]
    assert [n for n in names if n in ours] == ours
    assert names.index(ours[-1]) < names.index("BaseAgent")


@pytest.mark.parametrize("seed", range(4))
def test_natural_spline_agrees_with_scipy(seed):
    for knots, values, queries in random_knot_sets(50, seed):
        moments = kb._fit_natural_cubic_spline(knots, values)
        reference = CubicSpline(knots, values, bc_type="natural")
        assert moments[0] == 0.0 and moments[-1] == 0.0
        assert_close(moments, reference(knots, 2))
        result = kb._evaluate_natural_cubic_spline(knots, values, moments, queries)
        assert_close(result, reference(queries))


@pytest.mark.parametrize("seed", range(4))
def test_pchip_agrees_with_scipy(seed):
    # SciPy's end-point rule is the same limited three-point formula, so no case differs.
    for knots, values, queries in random_knot_sets(50, 100 + seed):
        tangents = kb._compute_pchip_tangents(knots, values)
        reference = PchipInterpolator(knots, values, extrapolate=True)
        assert_close(tangents, reference.derivative()(knots))
        result = kb._evaluate_cubic_hermite(knots, values, tangents, queries)
        assert_close(result, reference(queries))


def test_tridiagonal_fit_agrees_with_a_dense_solve():
    rng = np.random.default_rng(5)
    for n in (3, 4, 10, 300, 1000):
        knots = np.cumsum(rng.uniform(0.01, 1.0, n))
        values = rng.normal(size=n)
        h = np.diff(knots)
        system = np.zeros((n, n))
        rhs = np.zeros(n)
        system[0, 0] = system[-1, -1] = 1.0
        for i in range(1, n - 1):
            system[i, i - 1 : i + 2] = h[i - 1], 2.0 * (h[i - 1] + h[i]), h[i]
            rhs[i] = 6.0 * ((values[i + 1] - values[i]) / h[i] - (values[i] - values[i - 1]) / h[i - 1])
        dense = np.linalg.solve(system, rhs)
        assert_close(kb._fit_natural_cubic_spline(knots, values), dense)


@pytest.mark.parametrize(
    "knots, values, tangents",
    [
        ([0, 2], [1, 5], [2.0, 2.0]),
        ([0, 1, 3, 4], [1, 3, 7, 9], [2.0, 2.0, 2.0, 2.0]),
        ([0, 1, 2], [0, 1, -4], [3.0, 0.0, -8.0]),
        ([0, 1, 2], [0, 1, 6], [0.0, 5.0 / 3.0, 7.0]),
    ],
)
def test_pchip_tangents_of_the_documented_cases(knots, values, tangents):
    result = kb._compute_pchip_tangents(knots, values)
    np.testing.assert_allclose(result, tangents, rtol=1e-15)


def test_natural_spline_of_the_documented_cases():
    assert kb._fit_natural_cubic_spline([0.0, 2.0], ["anything", "at all"]).tolist() == [0.0, 0.0]
    moments = kb._fit_natural_cubic_spline([0, 1, 2, 3], [0, 1, 0, 1])
    np.testing.assert_allclose(moments, [0.0, -4.0, 4.0, 0.0], atol=1e-14)
    result = kb._evaluate_natural_cubic_spline([0, 1, 2, 3], [0, 1, 0, 1], moments, [0.5, 3.5, -1])
    np.testing.assert_allclose(result, [0.75, 1.75, -1.0], atol=1e-14)


def test_both_evaluators_reproduce_a_line_beyond_the_knots():
    knots, values = [0, 1, 3, 4], [1, 3, 7, 9]
    queries = [-1, 5, 2, 0.5]
    moments = kb._fit_natural_cubic_spline(knots, values)
    assert moments.tolist() == [0.0, 0.0, 0.0, 0.0]
    expected = [-1.0, 11.0, 5.0, 2.0]
    assert kb._evaluate_natural_cubic_spline(knots, values, moments, queries).tolist() == expected
    tangents = kb._compute_pchip_tangents(knots, values)
    assert kb._evaluate_cubic_hermite(knots, values, tangents, queries).tolist() == expected


def test_knot_queries_are_exact_and_results_follow_query_order():
    knots = np.array([0.0, 0.3, 1.1, 2.0])
    values = np.array([0.7, -1.3, 2.9, 0.1])
    order = [3, 0, 2, 1]
    moments = kb._fit_natural_cubic_spline(knots, values)
    tangents = kb._compute_pchip_tangents(knots, values)
    assert kb._evaluate_natural_cubic_spline(knots, values, moments, knots[order]).tolist() == values[order].tolist()
    assert kb._evaluate_cubic_hermite(knots, values, tangents, knots[order]).tolist() == values[order].tolist()


def test_results_are_new_float64_arrays_and_inputs_stay_unchanged():
    knots = np.array([0.0, 1.0, 2.0, 4.0])
    values = np.array([1.0, 0.0, 2.0, 1.0])
    for array in (knots, values):
        array.flags.writeable = False  # read-only input is fine: it is only read
    tangents = kb._compute_pchip_tangents(knots, values)
    moments = kb._fit_natural_cubic_spline(knots, values)
    for result in (
        tangents,
        moments,
        kb._evaluate_cubic_hermite(knots, values, tangents, [0.5]),
        kb._evaluate_natural_cubic_spline(knots, values, moments, (0.5, 1.5)),
    ):
        assert type(result) is np.ndarray and result.dtype == np.float64 and result.ndim == 1
        assert result.flags.writeable and result.flags.c_contiguous
    tangents[-1] = 99.0  # the caller owns it: a second call is unaffected
    assert kb._compute_pchip_tangents(knots, values)[-1] != 99.0
    assert knots.tolist() == [0.0, 1.0, 2.0, 4.0] and values.tolist() == [1.0, 0.0, 2.0, 1.0]
    empty = kb._evaluate_cubic_hermite(knots, values, tangents, [])
    assert empty.shape == (0,) and empty.dtype == np.float64
    assert kb._evaluate_natural_cubic_spline(knots, values, moments, np.empty(0)).shape == (0,)


@pytest.mark.parametrize(
    "knots, fit_message, pchip_message",
    [
        ([], "Need at least two spline knots.", "Need at least two knots for Hermite interpolation."),
        ([1.0], "Need at least two spline knots.", "Need at least two knots for Hermite interpolation."),
        ([1.0, 1.0], "Spline parameter must be strictly increasing.", "Hermite parameter must be strictly increasing."),
        ([0.0, 1.0, 1.0], "Spline parameter must be strictly increasing.", "Hermite parameter must be strictly increasing."),
        ([0.0, 2.0, 1.0], "Spline parameter must be strictly increasing.", "Hermite parameter must be strictly increasing."),
    ],
)
def test_building_functions_reject_bad_knots(knots, fit_message, pchip_message):
    values = [1.0] * len(knots)
    with pytest.raises(ValueError) as fit_error:
        kb._fit_natural_cubic_spline(knots, values)
    assert str(fit_error.value) == fit_message
    with pytest.raises(ValueError) as pchip_error:
        kb._compute_pchip_tangents(knots, values)
    assert str(pchip_error.value) == pchip_message


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: kb._compute_pchip_tangents(["0", "x"], [1, 2]), "could not convert string to float: 'x'"),
        (lambda: kb._fit_natural_cubic_spline([[0, 1], [2, 3]], [1, 2]),
         "param must be a one-dimensional sequence of numbers, got an array of shape (2, 2)."),
        (lambda: kb._fit_natural_cubic_spline([0, 1, 2], [1, 2]), "values must have one entry per knot: got 2 for 3 knots."),
        (lambda: kb._compute_pchip_tangents([0, 1, 2], [1, 2, 3, 4]), "values must have one entry per knot: got 4 for 3 knots."),
        (lambda: kb._evaluate_cubic_hermite([0, 1, 2], [0, 1, 2], [1, 1], [0.5]),
         "tangents must have one entry per knot: got 2 for 3 knots."),
        (lambda: kb._evaluate_natural_cubic_spline([0, 1, 2], [0, 1], [0, 0, 0], [0.5]),
         "values must have one entry per knot: got 2 for 3 knots."),
        (lambda: kb._evaluate_natural_cubic_spline([0, 1, 2], [0, 1, 2], [0, 0, 0], 0.5),
         "query must be a one-dimensional sequence of numbers, got an array of shape ()."),
        (lambda: kb._evaluate_cubic_hermite([1], [1], [1], [0.5]), "Need at least two knots for Hermite interpolation."),
        (lambda: kb._evaluate_natural_cubic_spline([], [], [], [0.5]), "Need at least two spline knots."),
    ],
)
def test_bad_arguments_raise_value_errors_naming_the_problem(call, message):
    with pytest.raises(ValueError) as error:
        call()
    assert str(error.value) == message


@pytest.mark.parametrize(
    "values",
    ["not numbers", None, [1.0, None], [[1.0], [2.0, 3.0]]],
)
def test_fit_checks_its_knots_before_it_reads_the_values(values):
    with pytest.raises(ValueError, match="^Spline parameter must be strictly increasing.$"):
        kb._fit_natural_cubic_spline([0.0, 2.0, 1.0], values)
    assert kb._fit_natural_cubic_spline([0.0, 2.0], values).tolist() == [0.0, 0.0]


def test_tangents_check_their_knots_before_the_shape_of_the_values():
    with pytest.raises(ValueError, match="^Need at least two knots for Hermite interpolation.$"):
        kb._compute_pchip_tangents([0.0], [[1.0, 2.0]])
    with pytest.raises(ValueError, match="^Hermite parameter must be strictly increasing.$"):
        kb._compute_pchip_tangents([0.0, 1.0, 1.0], [[1.0, 2.0]] * 3)


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: kb._fit_natural_cubic_spline(["0", "1", "2"], [0, 1, 4]),
         "param must hold real numbers, got an array of dtype <U1."),
        (lambda: kb._fit_natural_cubic_spline([0, 1, 2], [0, None, 4]),
         "values must hold real numbers, got an element of type 'NoneType'."),
        (lambda: kb._evaluate_natural_cubic_spline([0, 1, 2], [b"0", b"1", b"4"], [0, 0, 0], [0.5]),
         "values must hold real numbers, got an array of dtype |S1."),
        (lambda: kb._evaluate_natural_cubic_spline([0, 1, 2], [0, 1, 4], [0, "1", 0], [0.5]),
         "second must hold real numbers, got an array of dtype <U21."),
    ],
)
def test_arguments_read_as_they_are_must_hold_numbers(call, message):
    # Arithmetic on text or None fails; a float conversion would have read "1" as 1.0, None as nan.
    with pytest.raises(TypeError) as error:
        call()
    assert str(error.value) == message


def test_evaluators_convert_in_their_own_order():
    # The natural spline converts its queries before it reads the knots; the Hermite
    # evaluation converts its four arguments in order.
    with pytest.raises(ValueError, match="^could not convert string to float: 'q'$"):
        kb._evaluate_natural_cubic_spline(["p"], [0], [0], ["q"])
    with pytest.raises(ValueError, match="^could not convert string to float: 'p'$"):
        kb._evaluate_cubic_hermite(["p"], [0], [0], ["q"])


def test_arguments_read_as_they_are_accept_any_real_numbers():
    from fractions import Fraction

    knots = [0, Fraction(1, 2), np.int8(2), 3.0]
    values = np.array([0, 1, 4, 9], dtype=np.int16)
    moments = kb._fit_natural_cubic_spline(knots, values)
    reference = kb._fit_natural_cubic_spline([0.0, 0.5, 2.0, 3.0], [0.0, 1.0, 4.0, 9.0])
    assert moments.tolist() == reference.tolist()
    # The Hermite evaluation converts all four arguments, text included.
    hermite = kb._evaluate_cubic_hermite(["0", "1"], ["0", "2"], ["2", "2"], ["0.25"])
    assert hermite.tolist() == [0.5]
    result = kb._evaluate_natural_cubic_spline(knots, values, list(moments), ["1.5"])
    assert result.tolist() == kb._evaluate_natural_cubic_spline([0.0, 0.5, 2.0, 3.0], [0.0, 1.0, 4.0, 9.0], moments, [1.5]).tolist()


# ---- standardisation ------------------------------------------------------------------------


def reference_standardize(points, target_points=200):
    """The contour standardisation written directly with numpy and SciPy's Hermite curves."""
    points = np.asarray(points, dtype=float)
    if np.allclose(points[0], points[-1], atol=1e-12):
        points = points[:-1]
    lengths = np.linalg.norm(np.diff(points, axis=0), axis=1)
    points = points[np.concatenate([[True], lengths > 1e-12])]
    le = int(np.argmin(points[:, 0]))

    def prepare(surface):
        keep = [0]
        for i in range(1, len(surface)):
            if np.linalg.norm(surface[i] - surface[keep[-1]]) > 1e-12:
                keep.append(i)
        surface = surface[keep]
        arc = np.concatenate([[0.0], np.cumsum(np.linalg.norm(np.diff(surface, axis=0), axis=1))])
        return surface, arc / arc[-1]

    upper, up = prepare(points[: le + 1])
    lower, lp = prepare(points[le:])
    udx, udy = (PchipInterpolator(up, upper[:, c]).derivative()(up) for c in (0, 1))
    ldx, ldy = (PchipInterpolator(lp, lower[:, c]).derivative()(lp) for c in (0, 1))
    umag = max(np.hypot(udx[-1], udy[-1]), 1e-12)
    lmag = max(np.hypot(ldx[0], ldy[0]), 1e-12)
    udx[-1], udy[-1], ldx[0], ldy[0] = 0.0, -umag, 0.0, -lmag
    n_upper = target_points // 2 + 1
    n_lower = target_points - n_upper + 1
    uq = 0.5 * (1.0 - np.cos(np.linspace(0.0, np.pi, n_upper)))
    lq = 0.5 * (1.0 - np.cos(np.linspace(0.0, np.pi, n_lower)))
    out = np.vstack(
        [
            np.column_stack([CubicHermiteSpline(up, upper[:, 0], udx)(uq), CubicHermiteSpline(up, upper[:, 1], udy)(uq)]),
            np.column_stack([CubicHermiteSpline(lp, lower[:, 0], ldx)(lq), CubicHermiteSpline(lp, lower[:, 1], ldy)(lq)])[1:],
        ]
    )
    out[:, 0] = np.clip(out[:, 0], 0.0, 1.0)
    out[0] = out[-1] = (1.0, 0.0)
    return out


def naca_like(n, thickness=0.12, camber=0.0, closed=True):
    """A cambered section from the trailing edge over the upper surface and back."""
    x = 0.5 * (1 - np.cos(np.linspace(0, np.pi, n)))
    yt = 5 * thickness * (0.2969 * np.sqrt(x) - 0.126 * x - 0.3516 * x**2 + 0.2843 * x**3 - 0.1036 * x**4)
    yc = camber * 4 * x * (1 - x)
    upper = np.column_stack([x, yc + yt])[::-1]
    lower = np.column_stack([x, yc - yt])[1:]
    contour = np.vstack([upper, lower])
    return contour if closed else contour[:-1]


@pytest.mark.parametrize(
    "points, target",
    [
        (naca_like(61), 200),
        (naca_like(61), 201),
        (naca_like(300, 0.2, 0.04), 120),
        (naca_like(40, 0.09, 0.02, closed=False)[::-1], 77),  # the other direction
        (np.vstack([[1.0, 0.002], naca_like(50)[1:-1], [1.0, -0.002]]), 200),  # blunt trailing edge
        (naca_like(2000) * [1.0, 1.0] + [-2e-4, 0.0], 4),
    ],
)
def test_standardize_matches_the_numpy_reference(points, target):
    result = kb._standardize_airfoil_points(points, target_points=target)
    np.testing.assert_allclose(result, reference_standardize(points, target), rtol=0, atol=1e-12)


@pytest.mark.parametrize("target, leading_edge", [(4, 2), (5, 2), (200, 100), (201, 100)])
def test_standardize_shape_trailing_and_leading_edge(target, leading_edge):
    points = naca_like(81)
    result = kb._standardize_airfoil_points(points, target)
    assert result.shape == (target, 2) and result.dtype == np.float64
    assert result[0].tolist() == [1.0, 0.0] and result[-1].tolist() == [1.0, 0.0]
    assert result[leading_edge].tolist() == [0.0, 0.0]
    assert np.all(result[1:leading_edge, 1] > 0) and np.all(result[leading_edge + 1 : -1, 1] < 0)


def test_standardize_default_keywords_and_fresh_results():
    points = naca_like(81)
    before = points.copy()
    first = kb._standardize_airfoil_points(points=points)
    second = kb._standardize_airfoil_points(points.tolist())
    assert first.shape == (200, 2)
    assert np.array_equal(first, second) and first is not second
    assert np.array_equal(points, before)


def test_standardize_closing_row_tolerance():
    open_contour = naca_like(61, closed=False)
    reference = kb._standardize_airfoil_points(open_contour, 50)
    within = np.vstack([open_contour, [1.0 + 5e-6, 0.0]])
    beyond = np.vstack([open_contour, [1.0, 1e-9]])
    assert np.array_equal(kb._standardize_airfoil_points(within, 50), reference)
    assert not np.array_equal(kb._standardize_airfoil_points(beyond, 50), reference)


def test_standardize_drops_repeated_rows_and_nan_rows_with_their_successor():
    base = naca_like(61)
    reference = kb._standardize_airfoil_points(base, 90)
    repeated = np.insert(base, 10, [base[10], base[10]], axis=0)
    assert np.array_equal(kb._standardize_airfoil_points(repeated, 90), reference)
    with_nan = np.insert(base, 20, [np.nan, 0.1], axis=0)
    without = np.delete(with_nan, [20, 21], axis=0)
    assert np.array_equal(kb._standardize_airfoil_points(with_nan, 90), kb._standardize_airfoil_points(without, 90))


def test_standardize_leading_edge_is_first_smallest_x_and_clipped():
    points = [[1, 0], [0.5, 0.05], [-2e-4, 0.01], [-2e-4, -0.01], [0.5, -0.05], [1, -0.001]]
    result = kb._standardize_airfoil_points(points, 10)
    assert result[5].tolist() == [0.0, 0.01]
    assert result[:, 0].min() >= 0.0 and result[:, 0].max() <= 1.0


@pytest.mark.parametrize(
    "points, target, error, message",
    [
        (naca_like(20), 3, ValueError, "target_points must be at least 4."),
        ([["a", "b"], ["c", "d"]], 3, ValueError, "could not convert string to float: 'a'"),
        ([[1, 0], [0, 0.1], [0, 0.1], [1, -0.1]], 200, ValueError,
         "Downloaded airfoil contour does not contain enough unique points."),
        ([[1, 0]], 200, ValueError, "Downloaded airfoil contour does not contain enough unique points."),
        (np.empty((0, 2)), 200, ValueError, "Downloaded airfoil contour does not contain enough unique points."),
        ([[0, 0], [0.5, 0.1], [1, 0], [0.5, -0.1], [0.2, -0.1]], 200, ValueError,
         "Airfoil contour must contain both upper and lower surfaces."),
        ([[1, 0], [1 + 0.8e-12, 0], [1 - 0.8e-12, 0], [2, 1], [2, -1]], 200, ValueError,
         "Airfoil surface collapsed during normalization."),
        ([1, 0, 0, 1], 200, ValueError, "points must be an N x 2 array of (x, y) rows, got an array of shape (4,)."),
        (np.zeros((5, 3)), 200, ValueError, "points must be an N x 2 array of (x, y) rows, got an array of shape (5, 3)."),
        (naca_like(20), 200.0, TypeError, "'float' object cannot be interpreted as an integer"),
        (naca_like(20), 3.5, ValueError, "target_points must be at least 4."),
        (naca_like(20), "200", TypeError, "'<' not supported between instances of 'str' and 'int'"),
    ],
)
def test_standardize_failures(points, target, error, message):
    with pytest.raises(error) as raised:
        kb._standardize_airfoil_points(points, target)
    assert type(raised.value) is error and str(raised.value) == message
