"""Airfoil shapes of the stand-in: the DAT reader, generated sections and the CST fit."""
import math

import numpy as np

# The reader refuses coordinates this many chords away from the origin, as OpenVSP's does.
MAX_COORDINATE = 3.0


def _two_numbers(line):
    tokens = line.replace(",", " ").split()
    if len(tokens) < 2:
        return None
    try:
        return float(tokens[0]), float(tokens[1])
    except ValueError:
        return None


def read_dat(path):
    """The contour of a DAT file in either layout, trailing edge first. ValueError when the
    file holds no usable contour."""
    with open(path, encoding="latin-1") as f:
        lines = f.read().splitlines()
    rows = [row for row in map(_two_numbers, lines[1:]) if row is not None]
    if len(rows) < 3:
        raise ValueError("too few points")
    x0, y0 = rows[0]
    if x0 >= 2 and y0 >= 2 and x0.is_integer() and y0.is_integer():
        n_upper, n_lower = int(x0), int(y0)
        upper = rows[1 : 1 + n_upper]
        lower = rows[1 + n_upper : 1 + n_upper + n_lower]
        if len(upper) != n_upper or len(lower) != n_lower:
            raise ValueError("short counted layout")
        rows = upper[::-1] + lower[1:]
    contour = np.array(rows, dtype=float)
    if np.any(np.abs(contour) > MAX_COORDINATE):
        raise ValueError("coordinates beyond the reader's range")
    return contour


def _cosine_x(count):
    return 0.5 * (1.0 - np.cos(np.linspace(0.0, math.pi, count)))


def _join(upper_y, lower_y, x):
    """Contour rows from surfaces given leading edge first."""
    upper = np.column_stack([x, upper_y])[::-1]
    lower = np.column_stack([x, lower_y])[1:]
    return np.vstack([upper, lower])


def unit_circle(count=65):
    theta = np.linspace(0.0, 2.0 * math.pi, count)
    return np.column_stack([0.5 + 0.5 * np.cos(theta), 0.5 * np.sin(theta)])


def four_series(camber, camber_loc, thick_chord, count=61):
    """A NACA four-series section with a sharp trailing edge; x and y of the thickness are
    laid off normal to the camber line."""
    x = _cosine_x(count)
    yt = 5.0 * thick_chord * (
        0.2969 * np.sqrt(x) - 0.1260 * x - 0.3516 * x**2 + 0.2843 * x**3 - 0.1036 * x**4
    )
    m, p = camber, camber_loc
    yc = np.zeros_like(x)
    slope = np.zeros_like(x)
    if m > 0.0 and 0.0 < p < 1.0:
        front = x < p
        yc[front] = m / p**2 * (2 * p * x[front] - x[front] ** 2)
        yc[~front] = m / (1 - p) ** 2 * ((1 - 2 * p) + 2 * p * x[~front] - x[~front] ** 2)
        slope[front] = 2 * m / p**2 * (p - x[front])
        slope[~front] = 2 * m / (1 - p) ** 2 * (p - x[~front])
    theta = np.arctan(slope)
    upper = np.column_stack([x - yt * np.sin(theta), yc + yt * np.cos(theta)])
    lower = np.column_stack([x + yt * np.sin(theta), yc - yt * np.cos(theta)])
    return np.vstack([upper[::-1], lower[1:]])


def bernstein_class_matrix(x, degree):
    """Columns sqrt(x)(1-x) C(n,i) x^i (1-x)^(n-i), i = 0..n."""
    columns = [math.comb(degree, i) * x**i * (1.0 - x) ** (degree - i) for i in range(degree + 1)]
    return (np.sqrt(x) * (1.0 - x))[:, None] * np.column_stack(columns)


def cst_surface(x, coeffs, y_te):
    return bernstein_class_matrix(x, len(coeffs) - 1) @ np.asarray(coeffs) + x * y_te


def cst_contour(upper, lower, upper_te, lower_te, count=61):
    x = _cosine_x(count)
    return _join(cst_surface(x, upper, upper_te), cst_surface(x, lower, lower_te), x)


def split_standardised(contour):
    """Moves the first smallest-x row to the origin and the midpoint of the end rows to
    (1, 0), then splits the contour at the leading edge into its upper and lower surface,
    each leading edge first."""
    p = contour[:, 0] + 1j * contour[:, 1]
    le = int(np.argmin(contour[:, 0]))
    p = p - p[le]
    p = p / ((p[0] + p[-1]) / 2.0)
    upper = p[le::-1]
    lower = p[le:]
    return (upper.real, upper.imag), (lower.real, lower.imag)


def fit_surface(x, y, degree):
    """Least-squares CST coefficients of one surface (leading edge first) and its trailing-edge
    offset: y - x*y_te = sqrt(x)(1-x) sum A_i C(n,i) x^i (1-x)^(n-i) over the rows with
    0 < x < 1, solved through a QR factorisation."""
    y_te = float(y[-1])
    inside = (x > 0.0) & (x < 1.0)
    x, y = x[inside], y[inside]
    matrix = bernstein_class_matrix(x, degree)
    rhs = y - x * y_te
    if matrix.shape[0] >= matrix.shape[1]:
        q, r = np.linalg.qr(matrix)
        coeffs = np.linalg.solve(r, q.T @ rhs)
    else:
        coeffs = np.linalg.lstsq(matrix, rhs, rcond=None)[0]
    return [float(c) for c in coeffs], y_te


def fit_cst(contour, degree):
    (xu, yu), (xl, yl) = split_standardised(contour)
    upper, upper_te = fit_surface(xu, yu, degree)
    lower, lower_te = fit_surface(xl, yl, degree)
    return upper, lower, upper_te, lower_te
