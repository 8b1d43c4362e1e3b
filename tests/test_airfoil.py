"""Airfoil DAT files and NACA four-digit profiles as Python sees them."""
import os
import pathlib

import numpy as np
import pytest

import kelvane_base as kb
from child_runs import run_child


def contour_rows(count, scale=1.0):
    """`count` rows of an elliptic section, trailing edge first, as DAT text lines."""
    theta = np.linspace(0.0, 2.0 * np.pi, count)
    x = scale * 0.5 * (1.0 + np.cos(theta))
    y = scale * 0.06 * np.sin(theta)
    return "".join(f"{a:.6f} {b:.6f}\n" for a, b in zip(x, y))


@pytest.fixture
def dat_file(tmp_path):
    """Writes bytes or text to a DAT file under a temporary directory and returns its path."""

    def write(content, name="foil.dat"):
        path = tmp_path / name
        path.write_bytes(content if isinstance(content, bytes) else content.encode("latin-1"))
        return path

    return write


# ---- content check, parser, number test ----------------------------------------------------


@pytest.mark.parametrize(
    "content, valid",
    [
        (None, False),
        (b"", False),
        ("", False),
        (b"<!DOCTYPE html><html>", False),
        (b"\n  <HTML lang='en'>", False),
        (bytearray(b"NACA 0012\n1 0\n"), True),
        (memoryview(b"only words"), True),
        (b" " * 300 + b"<html>", True),
        (b" " * 296 + b"<html>", True),
        (b" " * 295 + b"<html>", False),
    ],
)
def test_content_check(content, valid):
    assert kb._is_valid_airfoil_dat_content(content) is valid


def test_content_check_wants_bytes():
    with pytest.raises(TypeError, match="^a bytes-like object is required, not 'str'$"):
        kb._is_valid_airfoil_dat_content("<html>")


def test_parse_returns_latin1_header_and_float_rows():
    content = b"  Cl\xe9ment foil\t\r\nx y\r1.0 0.0 extra\x0c0,5 0,1\x85\n0.0 0.0\nword\n0.5 -0.05\n"
    header, points = kb._parse_airfoil_dat_content(content)
    assert header == "Cl\u00e9ment foil"
    assert type(points) is np.ndarray and points.dtype == np.float64 and points.shape == (4, 2)
    assert points.tolist() == [[1.0, 0.0], [0.0, 5.0], [0.0, 0.0], [0.5, -0.05]]
    assert kb._parse_airfoil_dat_content(b" \n" + contour_rows(5).encode())[0] == "AIRFOIL"


def test_parse_counted_layout():
    upper = "".join(f"{i / 60:.6f} {0.1 * i / 60:.6f}\n" for i in range(61))
    lower = "".join(f"{i / 60:.6f} {-0.1 * i / 60:.6f}\n" for i in range(61))
    content = f"counted\n61. 61.\n\n{upper}\n{lower}5 5\n".encode()
    header, points = kb._parse_airfoil_dat_content(content)
    assert header == "counted" and points.shape == (121, 2)
    assert points[0].tolist() == [1.0, 0.1] and points[60].tolist() == [0.0, 0.0]
    assert points[-1].tolist() == [1.0, -0.1]
    assert np.all(np.diff(points[:61, 0]) < 0) and np.all(np.diff(points[60:, 0]) > 0)


@pytest.mark.parametrize(
    "body, first_point, count",
    [
        ("2.5 3\n" + contour_rows(6), [1.0, 1.2], 7),  # not whole numbers: a point, scaled by 2.5
        ("61 61\n" + contour_rows(30), [1.0, 1.0], 31),  # blocks cut short: a point, scaled by 61
        ("2 3\n" + contour_rows(5), [0.5, 0.06], 4),  # two whole numbers with enough rows: counts
        (contour_rows(9, 100.0), [1.0, 0.0], 9),  # per cent of chord
    ],
)
def test_parse_layout_decision_and_scaling(body, first_point, count):
    _, points = kb._parse_airfoil_dat_content(b"name\n" + body.encode())
    assert points.shape == (count, 2)
    np.testing.assert_allclose(points[0], first_point, rtol=1e-15)


def test_parse_offset_contour_keeps_its_offset():
    _, points = kb._parse_airfoil_dat_content(b"o\n150 0\n50 0.1\n100 0\n150 0\n")
    np.testing.assert_allclose(points[:, 0], [1.0, 1 / 3, 2 / 3, 1.0], rtol=1e-15)


@pytest.mark.parametrize(
    "content, error, message",
    [
        (b"", ValueError, "Downloaded airfoil content is empty."),
        (b"n\n1 0\n0 0\n1 0\n", ValueError, "Downloaded airfoil file does not contain enough coordinate rows."),
        (b"n\n1\n0\n1\n0\n1\n", ValueError, "Downloaded airfoil file does not contain enough coordinate rows."),
        (b"n\n0 0\n0 1\n0 2\n0 3\n", ValueError, "Downloaded airfoil x-coordinates have zero extent."),
        (b"n\n1.2 0\n0 0\n1 0\n0.5 0\n", ValueError,
         "Downloaded airfoil x-coordinates are outside the expected normalized range: [0.0000, 1.2000]"),
        (b"n\nnan 0\n0 0\n1 0\n0.5 0\n", ValueError, "cannot convert float NaN to integer"),
        (b"n\n1 -inf\n0 0\n1 0\n0.5 0\n", OverflowError, "cannot convert float infinity to integer"),
        (None, TypeError, "a bytes-like object is required, not 'NoneType'"),
    ],
)
def test_parse_failures(content, error, message):
    with pytest.raises(error) as raised:
        kb._parse_airfoil_dat_content(content)
    assert type(raised.value) is error and str(raised.value) == message


@pytest.mark.parametrize(
    "value, result",
    [
        ("1.5", True), ("-1e-3", True), ("1_000", True), ("NaN", True), ("-Infinity", True), ("+.5", True),
        ("1__0", False), ("0x10", False), ("1d3", False), ("", False), ("abc", False), (" 1", False),
        ("\u0661", False), ("\ud800", False), (3, True), (2.5, True), (b"2.5", True), (b"x", False),
        (np.float32(1.0), True),
    ],
)
def test_try_float(value, result):
    assert kb._try_float(value) is result


@pytest.mark.parametrize("value", [None, [1.0], object()])
def test_try_float_raises_type_error_without_numeric_conversion(value):
    with pytest.raises(TypeError):
        kb._try_float(value)


# ---- ensure_airfoil_dat_format -------------------------------------------------------------


def test_unchanged_file_is_not_touched(dat_file):
    path = dat_file("My foil\n" + contour_rows(12, 100.0))  # per cent of chord stays so
    before = path.read_bytes()
    os.utime(path, (1, 1))
    assert kb.ensure_airfoil_dat_format(str(path), 12) == (False, "already has 12 points")
    assert path.read_bytes() == before and path.stat().st_mtime == 1


@pytest.mark.parametrize("target, note", [(12.0, "already has 12.0 points"), (np.int64(12), "already has 12 points")])
def test_unchanged_case_compares_the_count_as_the_host_does(dat_file, target, note):
    # target_points is not validated when the file already has that many points.
    path = dat_file("My foil\n" + contour_rows(12))
    before = path.read_bytes()
    assert kb.ensure_airfoil_dat_format(path, target_points=target) == (False, note)
    assert path.read_bytes() == before


@pytest.mark.parametrize(
    "content, target, error, message",
    [
        ("My foil\n" + contour_rows(12), 20.0, TypeError, "'float' object cannot be interpreted as an integer"),
        ("1 0\n" + contour_rows(12), 12.0, TypeError, "'float' object cannot be interpreted as an integer"),
        ("My foil\n" + contour_rows(12), 3.5, ValueError, "target_points must be at least 4."),
        ("My foil\n" + contour_rows(12), "12", TypeError, "'<' not supported between instances of 'str' and 'int'"),
        ("<html>", "12", ValueError, "Airfoil file contains invalid content: {path}"),
    ],
)
def test_target_points_is_validated_only_when_the_file_is_rewritten(dat_file, content, target, error, message):
    path = dat_file(content)
    before = path.read_bytes()
    with pytest.raises(error) as raised:
        kb.ensure_airfoil_dat_format(path, target)
    assert type(raised.value) is error and str(raised.value) == message.format(path=path)
    assert path.read_bytes() == before


def test_counted_file_with_the_target_count_is_left_counted(dat_file):
    path = dat_file("c\n3 3\n0 0\n0.5 0.1\n1 0\n0 0\n0.5 -0.1\n1 0\n")
    before = path.read_bytes()
    assert kb.ensure_airfoil_dat_format(path, target_points=5) == (False, "already has 5 points")
    assert path.read_bytes() == before


def test_resampled_file_is_written_in_standard_form(dat_file):
    path = dat_file("  Cl\xe9ment 7  \n" + contour_rows(60))
    assert kb.ensure_airfoil_dat_format(path) == (True, "resampled from 60 to 200 points")
    raw = path.read_bytes()
    lines = raw.decode("utf-8").split("\n")
    assert lines[0] == "Cl\u00e9ment 7" and raw.startswith("Cl\u00e9ment 7\n".encode("utf-8"))
    assert len(lines) == 202 and lines[-1] == ""
    assert lines[1] == lines[200] == "1.0000000000 0.0000000000"
    for line in lines[1:-1]:
        x, y = line.split(" ")
        assert len(x.split(".")[1]) == 10 and len(y.split(".")[1]) == 10
    _, written = kb._parse_airfoil_dat_content(raw)
    expected = kb._standardize_airfoil_points(kb._parse_airfoil_dat_content(dat_file("n\n" + contour_rows(60), "b.dat").read_bytes())[1])
    np.testing.assert_allclose(written, expected, atol=5e-11, rtol=0)
    assert kb.ensure_airfoil_dat_format(path) == (False, "already has 200 points")


def test_numeric_name_line_becomes_the_stem(dat_file):
    path = dat_file(contour_rows(201), name="wing_root.dat")  # no name line: row 1 is the name
    assert kb.ensure_airfoil_dat_format(path, 200) == (True, "fixed numeric header")
    lines = path.read_text().split("\n")
    assert lines[0] == "wing_root" and len(lines) == 202
    assert kb.ensure_airfoil_dat_format(path, 200) == (False, "already has 200 points")


def test_numeric_stem_is_rewritten_by_every_call(dat_file):
    path = dat_file("0.5, 0.0\n" + contour_rows(30), name="0012.dat")
    assert kb.ensure_airfoil_dat_format(path, 20) == (True, "resampled from 30 to 20 points")
    assert path.read_text().startswith("0012\n")
    assert kb.ensure_airfoil_dat_format(path, 20) == (True, "fixed numeric header")


def test_negative_value_rounding_to_zero_keeps_its_sign(dat_file):
    path = dat_file("n\n1 0\n0.5 0.05\n0 -1e-13\n0.5 -0.05\n1 -0.0001\n")
    assert kb.ensure_airfoil_dat_format(path, 6) == (True, "resampled from 5 to 6 points")
    assert path.read_text().split("\n")[4] == "0.0000000000 -0.0000000000"


@pytest.mark.parametrize(
    "content",
    [b"", b"<!DOCTYPE html>\n<html></html>", b"\n\n<HTML>"],
)
def test_invalid_content_raises_and_leaves_the_file(tmp_path, content):
    path = tmp_path / "sub" / "foil.dat"
    path.parent.mkdir()
    path.write_bytes(content)
    with pytest.raises(ValueError) as raised:
        kb.ensure_airfoil_dat_format(f"{tmp_path}//sub/./foil.dat")
    assert str(raised.value) == f"Airfoil file contains invalid content: {path}"
    assert path.read_bytes() == content


def test_missing_file_and_parser_errors(tmp_path, dat_file):
    with pytest.raises(FileNotFoundError) as raised:
        kb.ensure_airfoil_dat_format(tmp_path / "absent.dat", "not a count")
    assert raised.value.filename == str(tmp_path / "absent.dat")
    with pytest.raises(ValueError, match="^Downloaded airfoil file does not contain enough coordinate rows.$"):
        kb.ensure_airfoil_dat_format(dat_file("n\n1 0\n0 0\n1 0\n"))
    with pytest.raises(ValueError, match="^target_points must be at least 4.$"):
        kb.ensure_airfoil_dat_format(dat_file("n\n" + contour_rows(10)), 3)
    with pytest.raises(TypeError):
        kb.ensure_airfoil_dat_format(None)


# ---- NACA four-digit profiles --------------------------------------------------------------


def naca4_reference(digits, stations):
    """The NACA four-digit contour computed directly with numpy."""
    m, p, t = int(digits[0]) / 100.0, int(digits[1]) / 10.0, int(digits[2:]) / 100.0
    x = 0.5 * (1.0 - np.cos(np.linspace(0.0, np.pi, stations)))
    yt = 5.0 * t * (0.2969 * np.sqrt(x) - 0.1260 * x - 0.3516 * x**2 + 0.2843 * x**3 - 0.1036 * x**4)
    yc = np.zeros_like(x)
    slope = np.zeros_like(x)
    if m > 0.0:
        fwd = x < p
        aft = ~fwd
        yc[fwd] = m / p**2 * (2.0 * p * x[fwd] - x[fwd] ** 2)
        slope[fwd] = 2.0 * m / p**2 * (p - x[fwd])
        yc[aft] = m / (1.0 - p) ** 2 * ((1.0 - 2.0 * p) + 2.0 * p * x[aft] - x[aft] ** 2)
        slope[aft] = 2.0 * m / (1.0 - p) ** 2 * (p - x[aft])
    theta = np.arctan(slope)
    upper = np.column_stack([x - yt * np.sin(theta), yc + yt * np.cos(theta)])
    lower = np.column_stack([x + yt * np.sin(theta), yc - yt * np.cos(theta)])
    return np.vstack([upper[::-1], lower[1:]])


@pytest.mark.parametrize(
    "digits, target, stations",
    [("2412", 200, 101), ("0012", 4, 101), ("4415", 201, 101), ("6409", 202, 102), ("2300", 300, 151)],
)
def test_naca4_file_matches_the_analytic_section(tmp_path, digits, target, stations):
    path = tmp_path / "deep" / "er" / f"{digits}.dat"
    assert kb._write_naca4_airfoil_dat(f"naca{digits}", path, target_points=target) == f"naca{digits}"
    text = path.read_text()
    lines = text.split("\n")
    assert len(lines) == target + 2 and lines[-1] == ""
    assert lines[0] == f"naca{digits}"
    assert lines[1] == lines[target] == "1.0000000000 0.0000000000"
    written = np.array([[float(v) for v in line.split(" ")] for line in lines[1:-1]])
    expected = kb._standardize_airfoil_points(naca4_reference(digits, stations), target_points=target)
    np.testing.assert_allclose(written, expected, atol=6e-11, rtol=0)


def test_naca0012_trailing_edge_is_closed_and_thickness_follows_the_formula(tmp_path):
    contour = naca4_reference("0012", 101)
    assert abs(contour[0, 1] - contour[-1, 1]) < 1e-12
    kb._write_naca4_airfoil_dat("naca0012", tmp_path / "a.dat")
    points = np.loadtxt(tmp_path / "a.dat", skiprows=1)
    upper = points[1:100][points[1:100, 0] > 0.05]  # away from the leading edge's turn
    x = upper[:, 0]
    yt = 0.6 * (0.2969 * np.sqrt(x) - 0.1260 * x - 0.3516 * x**2 + 0.2843 * x**3 - 0.1036 * x**4)
    np.testing.assert_allclose(upper[:, 1], yt, atol=2e-5)


@pytest.mark.parametrize("name", ["NACA 2412", " naca2412 \n", "Naca\t2412", "naca2412", "NACA\u20032412"])
def test_naca4_designations_write_the_same_file(tmp_path, name):
    reference = tmp_path / "reference.dat"
    kb._write_naca4_airfoil_dat("naca2412", reference)
    path = tmp_path / "same.dat"
    path.write_text("old content that is replaced")
    assert kb._write_naca4_airfoil_dat(name, str(path)) == "naca2412"
    assert path.read_bytes() == reference.read_bytes()


@pytest.mark.parametrize(
    "name, target, message",
    [
        ("naca 24 12", 200, "Expected a NACA four-digit profile, got `naca 24 12`."),
        ("NACA24120", 200, "Expected a NACA four-digit profile, got `NACA24120`."),
        ("naca241", 200, "Expected a NACA four-digit profile, got `naca241`."),
        ("2412", 200, "Expected a NACA four-digit profile, got `2412`."),
        ("naca-2412", 200, "Expected a NACA four-digit profile, got `naca-2412`."),
        (" Naca2412x", 200, "Expected a NACA four-digit profile, got ` Naca2412x`."),
        (2412, 200, "Expected a NACA four-digit profile, got `2412`."),
        ("bad", 3, "Expected a NACA four-digit profile, got `bad`."),
        ("bad", 2.5, "Expected a NACA four-digit profile, got `bad`."),
        ("naca2412", 3, "target_points must be at least 4."),
        ("naca2412", 3.5, "target_points must be at least 4."),
        ("NACA 2012", 200, "Invalid NACA four-digit camber location in `NACA 2012`."),
        ("naca2012", 200.0, "Invalid NACA four-digit camber location in `naca2012`."),
    ],
)
def test_naca4_refusals_write_nothing(tmp_path, name, target, message):
    path = tmp_path / "new" / "x.dat"
    with pytest.raises(ValueError) as raised:
        kb._write_naca4_airfoil_dat(name, path, target)
    assert str(raised.value) == message
    assert not path.parent.exists()


def test_naca4_symmetric_sections_and_zero_thickness(tmp_path):
    for digits in ("0012", "0412"):
        kb._write_naca4_airfoil_dat(f"naca{digits}", tmp_path / f"{digits}.dat", 41)
    assert (tmp_path / "0012.dat").read_text().split("\n")[1:] == (tmp_path / "0412.dat").read_text().split("\n")[1:]
    points = np.loadtxt(tmp_path / "0012.dat", skiprows=1)
    assert np.all(points[1:20, 1] > 0) and np.all(points[21:40, 1] < 0)
    # Zero thickness: both surfaces lie on the camber line.
    kb._write_naca4_airfoil_dat("naca2400", tmp_path / "flat.dat", 41)
    x, y = np.loadtxt(tmp_path / "flat.dat", skiprows=1).T
    camber = np.where(x < 0.4, 0.02 / 0.16 * (0.8 * x - x**2), 0.02 / 0.36 * (0.2 + 0.8 * x - x**2))
    np.testing.assert_allclose(y[1:-1], camber[1:-1], atol=1e-4)
    assert y[1:20].min() > 0.0 and y[21:40].min() > 0.0


def test_naca4_write_errors_pass_through(tmp_path):
    blocker = tmp_path / "file"
    blocker.write_text("")
    with pytest.raises(NotADirectoryError):
        kb._write_naca4_airfoil_dat("naca0012", blocker / "sub" / "a.dat")
    with pytest.raises(IsADirectoryError):
        kb._write_naca4_airfoil_dat("naca0012", tmp_path)
    with pytest.raises(TypeError):
        kb._write_naca4_airfoil_dat("naca0012", None)
    with pytest.raises(TypeError):
        kb._write_naca4_airfoil_dat("naca0012", tmp_path / "a.dat", 200.0)


# ---- named pipes -----------------------------------------------------------------------------

PIPE_CALLS = {
    "format": "kb.ensure_airfoil_dat_format(path)",
    "naca4": "kb._write_naca4_airfoil_dat('naca2412', path)",
    "naca4 download": "kb.download_airfoil_from_uiuc('naca2412', path)",
    "profile cache": "kb.prepare_airfoil_profile('NACA2412', os.path.dirname(path))",
}


@pytest.mark.parametrize("call", sorted(PIPE_CALLS))
def test_named_pipe_in_place_of_a_dat_file_is_refused_and_stays(tmp_path, call):
    path = tmp_path / "naca2412.dat"
    os.mkfifo(path)
    report = run_child(f"""
        import kelvane_base as kb
        path = sys.argv[1]
        print(json.dumps(outcome(lambda: {PIPE_CALLS[call]})))
    """, path, timeout=30)
    assert report == {"raised": "SpecialFileError", "message": f"`{path}` is a named pipe"}
    assert path.is_fifo()
    assert os.listdir(tmp_path) == ["naca2412.dat"]
