"""Calls per second of the contour numerics next to the same work done with numpy/SciPy calls.

Run after installing the module:  python bench/bench_numerics.py
(To compare with a current numpy, run it with OPENBLAS_CORETYPE and OPENBLAS_L2_SIZE unset.)
"""
import pathlib
import sys
import time

import numpy as np
from scipy.interpolate import CubicSpline

import kelvane_base as kb

# The same standardisation written with numpy and SciPy calls, as the Python tests use it.
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests"))
from test_numerics import reference_standardize as numpy_standardize  # noqa: E402


def contour(n):
    """A NACA-0012-like closed contour of n rows, trailing edge first."""
    half = n // 2 + 1
    x = 0.5 * (1 - np.cos(np.linspace(0, np.pi, half)))
    yt = 0.6 * (0.2969 * np.sqrt(x) - 0.126 * x - 0.3516 * x**2 + 0.2843 * x**3 - 0.1036 * x**4)
    rows = np.vstack([np.column_stack([x, yt])[::-1], np.column_stack([x, -yt])[1:]])
    return rows[:n]


def rate(call, min_seconds=1.0):
    """Calls per second and seconds per call, timed over at least `min_seconds`."""
    call()
    count, start = 0, time.perf_counter()
    while True:
        call()
        count += 1
        elapsed = time.perf_counter() - start
        if elapsed >= min_seconds:
            return count / elapsed, elapsed / count


def report(label, ours, theirs):
    (r1, t1), (r2, t2) = ours, theirs
    print(f"{label:<44} kelvane {r1:>10.1f}/s ({t1 * 1e3:8.3f} ms)   "
          f"numpy/SciPy {r2:>10.1f}/s ({t2 * 1e3:8.3f} ms)   x{r1 / r2:6.1f}")


def main():
    for n in (200, 20_000):
        points = contour(n)
        np.testing.assert_allclose(kb._standardize_airfoil_points(points), numpy_standardize(points),
                                   atol=1e-12, rtol=0)
        report(f"_standardize_airfoil_points, {n} points",
               rate(lambda: kb._standardize_airfoil_points(points)),
               rate(lambda: numpy_standardize(points)))

    rng = np.random.default_rng(1)
    knots = np.cumsum(rng.uniform(0.01, 1.0, 100_000))
    values = np.sin(knots)
    np.testing.assert_allclose(kb._fit_natural_cubic_spline(knots, values),
                               CubicSpline(knots, values, bc_type="natural")(knots, 2),
                               rtol=1e-9, atol=1e-9)
    report("_fit_natural_cubic_spline, 100000 knots",
           rate(lambda: kb._fit_natural_cubic_spline(knots, values)),
           rate(lambda: CubicSpline(knots, values, bc_type="natural")))
    queries = rng.uniform(knots[0], knots[-1], 100_000)
    moments = kb._fit_natural_cubic_spline(knots, values)
    spline = CubicSpline(knots, values, bc_type="natural")
    report("_evaluate_natural_cubic_spline, 1e5 queries",
           rate(lambda: kb._evaluate_natural_cubic_spline(knots, values, moments, queries)),
           rate(lambda: spline(queries)))


if __name__ == "__main__":
    main()
