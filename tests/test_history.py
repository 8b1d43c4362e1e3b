"""Optimisation history reading (read_opt_hst) and variable extraction, as skills see them."""
import collections
import json
import math
import pathlib
import pickle
import sqlite3
import warnings

import numpy as np
import pytest

import kelvane_base

from history_files import row, set_raw_value, write_history, write_report

DATA = pathlib.Path(__file__).parent / "data"
RECORD_KEYS = ["iteration", "design_variables", "functions", "objectives", "constraints"]


def entry(xuser=None, funcs=None, **extra):
    out = {}
    if xuser is not None:
        out["xuser"] = collections.OrderedDict(xuser)
    if funcs is not None:
        out["funcs"] = dict(funcs)
    out.update(extra)
    return out


@pytest.fixture
def read(tmp_path):
    """Writes a report and a history, then reads them."""
    def read(items, dv=(), con=(), obj=(), protocol=5, **report):
        hist = write_history(tmp_path / "OptView.hst", items, protocol)
        rep = write_report(tmp_path / "driver_scaling_report.html", dv, con, obj, **report)
        return kelvane_base.read_opt_hst(str(hist), str(rep))
    return read


def only_value(records, name="v"):
    return records[0]["design_variables"][name]


# Report rows and the physical value of a stored 4.0 (or [4.0, 8.0]) under the name "v".
@pytest.mark.parametrize("rows, stored, expected", [
    ([row("v", [2.0, 3], None)], 4.0, 2.0),                         # [value, n] summary
    ([row("v", [2.0, 4.0], [1.0, True])], [4.0, 8.0], [1.0, 1.0]),   # a list that stays a list
    ([row("v", [None, 1], "")], 4.0, 4.0),                          # null and "" give 1 and 0
    ([row("v", "", [1.5, 1])], 4.0, 2.5),
    ([row("v", 0, None)], 4.0, math.inf),                           # zero stays zero
    ([row("", [2.0, 1]), row(None, [3.0, 1])], 4.0, 4.0),           # rows without a name
    ([row("v", [8.0, 1], [1.0, 1], total_scaler=[2.0, 1], total_adder=[0.5, 1])], 4.0, 1.5),
    ([row("v", ["", 1], ["", 1], total_scaler=[0.5, 1], total_adder=[-1.0, 1])], 4.0, 9.0),
    # Per-element scaling: the row shows [max |v|, n], the children hold the values.
    ([row("v", [4.0, 2], [1.0, 2], _children=[
        row("", [2.0, 1], [1.0, 1]), row("", [4.0, 1], [0.5, 1])])], [4.0, 8.0], [1.0, 1.5]),
    ([row("v", [4.0, 2], [1.0, 2], total_scaler=[4.0, 2], total_adder=[1.0, 2], _children=[
        row("", [9.0, 1], [9.0, 1], total_scaler=[2.0, 1], total_adder=[1.0, 1]),
        row("", [9.0, 1], [9.0, 1], total_scaler=[4.0, 1], total_adder=[0.5, 1])])],
     [4.0, 8.0], [1.0, 1.5]),
    # Children that do not match the count are not used.
    ([row("v", [4.0, 3], None, _children=[row("", [2.0, 1])])], 4.0, 1.0),
])
def test_report_rows_give_the_scaling(read, rows, stored, expected):
    records = read({"0": entry({"v": np.array(stored)}), "last": 0}, dv=rows)
    assert only_value(records) == expected


def test_a_later_table_wins_and_names_without_entry_stay_unchanged(read):
    records = read({"0": entry({"v": 6.0, "free": np.array([1.0, 2.0])}, {"v": 6.0}),
                    "last": 0},
                   dv=[row("v", [2.0, 1], [1.0, 1])], obj=[row("v", [3.0, 1], None)])
    assert records[0]["design_variables"] == {"v": 2.0, "free": [1.0, 2.0]}
    assert records[0]["functions"] == {"v": 2.0}


@pytest.mark.parametrize("stored, expected", [
    (3.0, 0.5), (np.array([3.0]), 0.5), (np.array([[3.0]]), 0.5), ([[3.0]], 0.5),
    (np.array([4.0, 6.0]), [1.0, 2.0]), (np.array([[4.0], [6.0]]), [[1.0], [2.0]]),
    (np.array([]), []), (np.zeros((2, 0)), [[], []]), (np.int32(5), 1.5),
    (np.array([4.0, 6.0], dtype=">f8"), [1.0, 2.0]),
    (np.asfortranarray(np.array([[3.0, 5.0, 7.0], [9.0, 11.0, 13.0]])),
     [[0.5, 1.5, 2.5], [3.5, 4.5, 5.5]]),
])
def test_conversion_with_scaler_two_and_adder_one(read, stored, expected):
    for protocol in (2, 5):
        records = read({"0": entry({"v": stored}), "last": 0}, dv=[row("v", [2.0, 1], [1.0, 1])],
                       protocol=protocol)
        value = only_value(records)
        assert value == expected and type(value) is type(expected)


def test_zero_scaler_gives_infinity_and_nan_without_warning(read):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        records = read({"0": entry({"one": 1.0, "zero": 0.0}), "last": 0},
                       dv=[row("one", 0.0), row("zero", 0.0)])
    assert only_value(records, "one") == math.inf
    assert math.isnan(only_value(records, "zero"))


# Numbers that a double cannot hold as they are: rounded to nearest (a tie to even), beyond
# the range of doubles, below it, and not numbers (the sixth becomes a signalling NaN where
# the type is float).
LONG_DOUBLES = np.array(["1", "0.1", "1e400", "-1e-400", "-4e-320", "nan", "-inf", "1", "1"],
                        dtype=np.longdouble)
LONG_DOUBLES[7:] += np.longdouble(2) ** -53 + np.array([0, np.longdouble(2) ** -60])
SIGNALLING_NAN = {np.float32: 0x7FA00000, np.complex64: 0x7FA00000}


def numbers_of(dtype):
    """LONG_DOUBLES as `dtype`, complex ones with an imaginary part of their own."""
    with np.errstate(all="ignore"):
        numbers = LONG_DOUBLES + (1j * np.linspace(-3, 5, LONG_DOUBLES.size)
                                  if np.issubdtype(dtype, np.complexfloating) else 0)
        numbers = numbers.astype(dtype)
    if dtype in SIGNALLING_NAN:
        numbers.view(np.uint32)[5 * numbers.itemsize // 4] = SIGNALLING_NAN[dtype]
    return numbers


def shaped(values):
    """The values as a scalar, a 0-d array, a vector, a Fortran-ordered matrix, a view of
    every other column of it and an empty array."""
    matrix = np.asfortranarray(values[:8].reshape(2, 4))
    return {"scalar": values.dtype.type(values[1]), "zero_d": values[1:2].reshape(()).copy(),
            "vector": values, "fortran": matrix, "strided": matrix[:, ::2], "empty": values[:0]}


def outcome(call, errstate, error_category=None):
    """What `call()` returns (its repr) or raises under numpy.errstate(**errstate), with
    every warning recorded (as errors for `error_category`), and the warnings."""
    with warnings.catch_warnings(record=True) as warned, np.errstate(**errstate):
        warnings.simplefilter("always")
        if error_category is not None:
            warnings.simplefilter("error", error_category)
        try:
            result = repr(call())
        except Exception as e:
            result = "%s: %s" % (type(e).__name__, e)
    return result, [(w.category, str(w.message)) for w in warned]


@pytest.mark.parametrize("dtype", [np.float32, np.longdouble, np.complex64, np.complex128,
                                   np.clongdouble])
@pytest.mark.parametrize("order", ["native", "swapped"])
def test_other_numbers_convert_as_numpy_casts_them(read, dtype, order):
    """Values of float, long double and complex types read as numpy.asarray(value,
    dtype=float64) gives them: the same numbers, ComplexWarning for each complex value and
    numpy's floating-point warnings (as the host's errstate sets them), or the same error
    where a setting or a filter makes one."""
    values = {name: value.astype(value.dtype.newbyteorder())
              if order == "swapped" and isinstance(value, np.ndarray) else value
              for name, value in shaped(numbers_of(dtype)).items()}
    scaling = [row(name, [2.0, 1], [1.0, 1]) for name in values]

    def cast():
        converted = {name: np.asarray(value, dtype=np.float64) for name, value in values.items()}
        with np.errstate(all="ignore"):  # the scaling itself warns of nothing
            physical = {name: array / 2.0 - 1.0 for name, array in converted.items()}
        return {name: float(array) if array.size == 1 else array.tolist()
                for name, array in physical.items()}

    def read_values():
        return read({"0": entry(values), "last": 0}, dv=scaling)[0]["design_variables"]
    settings = [({},), ({"under": "warn"},), ({"over": "raise", "invalid": "raise"},),
                ({}, np.exceptions.ComplexWarning)]
    for setting in settings:
        assert outcome(read_values, *setting) == outcome(cast, *setting), setting
    # The numbers warn of something in each type: complex values, overflow, an invalid value.
    assert outcome(cast, {})[1]


def test_records_in_iteration_order_with_merged_entries(read):
    records = read({
        "0": entry({"a": 1.0}, {"obj": 10.0, "con": 20.0}, iter=5),
        "1": entry({"a": 2.0}, {"con": 21.0}, iter=2),
        "2": entry({"b": 3.0, "a": 4.0}, {"con": 22.0, "new": 1.0}, iter=5),
        "3": entry({"a": 9.0}),                      # no iter: the counter
        "4": entry({"a": 99.0}),                     # beyond "last"
        "007": entry({"a": 7.0}),                    # not a counter's text
        "last": 3, "objInfo": collections.OrderedDict(obj={}),
        "optProb": {"never": "used"},
    })
    assert [r["iteration"] for r in records] == [2, 3, 5]
    merged = records[2]
    assert list(merged) == RECORD_KEYS
    assert merged["design_variables"] == {"a": 4.0, "b": 3.0}
    assert list(merged["design_variables"]) == ["a", "b"]
    assert merged["functions"] == {"obj": 10.0, "con": 22.0, "new": 1.0}
    assert merged["objectives"] == {"obj": 10.0}
    assert merged["constraints"] == {"con": 22.0, "new": 1.0}
    assert merged["constraints"]["con"] is merged["functions"]["con"]
    assert merged["objectives"]["obj"] is merged["functions"]["obj"]


@pytest.mark.parametrize("items, iterations", [
    ({"0": entry({"a": 1.0}, isMajor=True), "1": entry({"a": 1.0}, isMajor=False),
      "2": entry({"a": 1.0}), "3": entry({"a": 1.0}, isMajor=np.True_), "last": "3 "}, [0, 3]),
    ({"0": entry({"a": 1.0}, isMajor=False), "1": entry({"a": 1.0}, isMajor=True),
      "last": 1.9}, [1]),
    ({"0": entry({"a": 1.0}), "1": entry({"a": 1.0}, isMajor=False), "last": 1}, [0, 1]),
    ({"1": entry({"a": 1.0}, isMajor=False), "3": entry({"a": 1.0}), "last": 3}, [1, 3]),
    ({"0": entry({"a": 1.0}), "1": entry({"a": 1.0})}, []),
    ({"0": entry({"a": 1.0}), "last": -1}, []),
    # Only counters that have an entry are visited: a huge "last" costs nothing.
    ({"0": entry({"a": 1.0}), "12": entry({"a": 1.0}), "last": 10**18}, [0, 12]),
])
def test_major_filter_is_decided_by_entry_zero(read, items, iterations):
    assert [r["iteration"] for r in read(items)] == iterations


def test_history_without_objinfo_puts_every_function_under_constraints(read):
    records = read({"0": entry({}, {"f": 1.0, "g": 2.0}), "last": 0})
    assert records[0]["objectives"] == {}
    assert records[0]["constraints"] == {"f": 1.0, "g": 2.0}


def test_report_data_may_follow_anything_and_be_followed_by_script(read):
    records = read({"0": entry({"v": 3.0}), "last": 0}, dv=[row("v", 3.0)],
                   before="var other = 1;\nvar data =  \n\t")
    assert only_value(records) == 1.0


def run_openmdao(tmp_path):
    openmdao_history = pytest.importorskip("openmdao_history")
    return openmdao_history.run(tmp_path / "om")


# OpenMDAO reports that colouring the tiny problem's derivatives gains nothing.
@pytest.mark.filterwarnings("ignore:.*Coloring was deactivated")
@pytest.mark.parametrize("source", ["live", "protocol5", "protocol2"])
def test_openmdao_histories_give_openmdao_model_values(tmp_path, source):
    """Real OpenMDAO runs: the current one live, 3.33 with numpy 1 pickles from fixtures."""
    if source == "live":
        folder = run_openmdao(tmp_path)
        report = folder / "driver_scaling_report.html"
    else:
        folder = DATA / "history_openmdao_3_33" / source
        report = folder.parent / "driver_scaling_report.html"
    records = kelvane_base.read_opt_hst(str(folder / "history.hst"), str(report))
    truth = json.loads((folder / "truth.json").read_text())
    assert [r["iteration"] for r in records] == [t["iteration"] for t in truth]
    for record, expected in zip(records, truth):
        for group in ("design_variables", "functions"):
            assert list(record[group]) == list(expected[group])
            for name, values in expected[group].items():
                wanted = values[0] if len(values) == 1 else values
                assert record[group][name] == pytest.approx(wanted, rel=1e-13, abs=1e-300)
        assert list(record["objectives"]) == ["f"]
        assert list(record["constraints"]) == ["g", "h"]


@pytest.fixture
def paths(tmp_path):
    hist = write_history(tmp_path / "OptView.hst", {"0": entry({"a": 1.0}), "last": 0})
    rep = write_report(tmp_path / "report.html", [row("a", 2.0)])
    return tmp_path, str(hist), str(rep)


def report_error(paths, text):
    tmp_path, hist, _ = paths
    bad = tmp_path / "bad_report.html"
    bad.write_text(text)
    missing = tmp_path / "never_opened.hst"
    with pytest.raises(Exception) as info:
        kelvane_base.read_opt_hst(str(missing), str(bad))
    assert not missing.exists()
    return info


@pytest.mark.parametrize("text, error, message", [
    ("<html>var data= {}</html>", ValueError, "OpenMDAO scaling data was not found in "),
    ("var data = ;", json.JSONDecodeError, "Expecting value"),
    ("var data = [1, 2]", AttributeError, "'list' object has no attribute 'get'"),
    ('var data = {"dv_table": 5}', TypeError, "'int' object is not iterable"),
    ('var data = {"dv_table": [[1]]}', AttributeError, "'list' object has no attribute 'get'"),
])
def test_report_failures_come_before_the_history_is_opened(paths, text, error, message):
    info = report_error(paths, text)
    assert info.type is error and message in str(info.value)


def test_missing_report_and_argument_types(paths, monkeypatch):
    tmp_path, hist, rep = paths
    with pytest.raises(FileNotFoundError):
        kelvane_base.read_opt_hst(hist, str(tmp_path / "missing.html"))
    (tmp_path / "x.html").write_text("nothing")
    monkeypatch.chdir(tmp_path)
    with pytest.raises(ValueError, match=r"^OpenMDAO scaling data was not found in x\.html\.$"):
        kelvane_base.read_opt_hst(hist, "x.html")
    with pytest.raises(TypeError, match="Argument 'hist_file' has incorrect type"):
        kelvane_base.read_opt_hst(pathlib.Path(hist), rep)
    with pytest.raises(TypeError, match="expected str, bytes or os.PathLike object"):
        kelvane_base.read_opt_hst(None, rep)


def test_database_failures_are_sqlite_errors_and_create_nothing(paths, monkeypatch):
    tmp_path, hist, rep = paths
    missing = tmp_path / "sub" / "missing.hst"
    with pytest.raises(sqlite3.OperationalError, match="^unable to open database file$"):
        kelvane_base.read_opt_hst(str(missing), rep)
    assert not missing.exists()
    monkeypatch.chdir(tmp_path)
    with pytest.raises(sqlite3.OperationalError, match="^unable to open database file$"):
        kelvane_base.read_opt_hst("file:missing.hst?mode=memory", rep)
    assert list(tmp_path.glob("file*")) == []
    (tmp_path / "text.hst").write_text("no database here " * 40)
    with pytest.raises(sqlite3.DatabaseError, match="^file is not a database$"):
        kelvane_base.read_opt_hst(str(tmp_path / "text.hst"), rep)
    with sqlite3.connect(str(tmp_path / "other.hst")) as db:
        db.execute("CREATE TABLE other (key, value)")
    with pytest.raises(sqlite3.OperationalError, match="^no such table: unnamed$"):
        kelvane_base.read_opt_hst(str(tmp_path / "other.hst"), rep)


@pytest.mark.parametrize("items, error, message", [
    ({"0": entry({"a": 1.0}), "last": "x"}, ValueError, "invalid literal for int()"),
    ({"0": entry({"a": 1.0}), "last": None}, TypeError, "int() argument must be"),
    ({"0": None, "last": 0}, TypeError, "argument of type 'NoneType' is not iterable"),
    ({"0": {}, "1": None, "last": 1}, AttributeError, "'NoneType' object has no attribute 'get'"),
    ({"0": [1], "last": 0}, AttributeError, "'list' object has no attribute 'get'"),
    ({"0": {"xuser": None}, "last": 0}, AttributeError, "'NoneType' object has no attribute 'items'"),
    ({"0": {"funcs": [1]}, "last": 0}, AttributeError, "'list' object has no attribute 'items'"),
    ({"0": entry({"a": 1.0}, iter="two"), "last": 0}, ValueError, "invalid literal for int()"),
    ({"0": entry({"a": "abc"}), "last": 0}, ValueError, "could not convert string to float"),
    ({"0": entry({"a": [[1.0], [1.0, 2.0]]}), "last": 0}, ValueError, "inhomogeneous"),
    ({"0": entry({"w": np.ones(3)}), "last": 0}, ValueError, "could not be broadcast"),
    ({"0": entry({"a": 1.0}), "last": 0, "objInfo": None}, TypeError, "not iterable"),
])
def test_bad_history_content(read, items, error, message):
    import gc
    assert gc.isenabled()
    with pytest.raises(error) as info:
        read(items, dv=[row("w", [1.0, 2.0])])
    assert message in str(info.value)
    assert gc.isenabled()  # the collector paused for the decoding runs again


def test_bad_scaler_fails_only_when_its_name_is_used(read):
    bad = [row("bad", "abc"), row("w", [1.0, 2.0])]
    assert read({"0": entry({"a": 1.0}), "last": 0}, dv=bad)[0]["design_variables"] == {"a": 1.0}
    with pytest.raises(ValueError, match="could not convert string to float"):
        read({"0": entry({"bad": 1.0}), "last": 0}, dv=bad)
    with pytest.raises(ValueError, match="could not be broadcast together"):
        read({"0": entry({"w": np.ones(3)}), "last": 0}, dv=bad)


# --- extract_opt_hst_data ---------------------------------------------------------------

RECORDS = [
    {"iteration": 0, "design_variables": {"x": [1.0, 2.0, 3.0]}, "functions": {"f": 5.0},
     "objectives": {"f": 5.0}, "constraints": {}},
    {"iteration": 3.0, "design_variables": {"x": [4.0, 5.0, 6.0]}, "functions": {"f": 4.0},
     "objectives": {"f": 4.0}, "constraints": {"g": 1.0}},
    {"iteration": "7", "design_variables": {"x": [7.0, 8.0, 9.0]}, "functions": {}},
]


@pytest.mark.parametrize("variable, values", [
    ({"key": "f", "source": "functions", "name": "f"}, [5.0, 4.0, None]),
    ({"key": "g", "source": "constraints", "name": "g"}, [None, 1.0, None]),
    ({"key": "o", "source": "objectives", "name": "f"}, [5.0, 4.0, None]),
    ({"key": "x1", "source": "design_variables", "name": "x", "index": 1}, [2.0, 5.0, 8.0]),
    ({"key": "x", "source": "design_variables", "name": "x", "index": 3}, [None] * 3),
    ({"key": "x", "source": "design_variables", "name": "x", "index": -1}, [3.0, 6.0, 9.0]),
    ({"key": "x", "source": "design_variables", "name": "x", "index": 1.7}, [2.0, 5.0, 8.0]),
    ({"key": "x", "source": "functions", "name": "f", "index": 0}, [None, None, None]),
    ({"key": "m", "source": "functions", "name": "zz", "index": "bad"}, [None] * 3),
    ({"key": "two", "source": "design_variables", "names": ["x", "zz"], "index": 0},
     [[1.0, None], [4.0, None], [7.0, None]]),
    ({"key": "none", "source": "functions", "names": None, "name": "f"},
     [[5.0], [4.0], [None]]),
    ({"key": "empty", "source": "functions", "names": []}, [[], [], []]),
])
def test_extract_variables(variable, values):
    out = kelvane_base.extract_opt_hst_data(RECORDS, [variable])
    assert out == [{"iteration": i, variable["key"]: v} for i, v in zip([0, 3, 7], values)]


def test_extract_selection_order_identity_and_key_replacement():
    out = kelvane_base.extract_opt_hst_data(
        RECORDS, [{"key": "x", "source": "design_variables", "name": "x"},
                  {"key": "iteration", "source": "functions", "name": "f"}], [2, 0, 2, -1])
    assert [list(o) for o in out] == [["iteration", "x"]] * 4
    assert [o["iteration"] for o in out] == [None, 5.0, None, None]
    assert out[1]["x"] is RECORDS[0]["design_variables"]["x"]
    assert kelvane_base.extract_opt_hst_data(RECORDS, []) == [
        {"iteration": 0}, {"iteration": 3}, {"iteration": 7}]


@pytest.mark.parametrize("records, variables, indices, error, message", [
    (RECORDS, [{"key": "k", "source": "other", "name": "f"}], None, ValueError,
     "Unsupported optimization-history source: other"),
    (RECORDS, [{"source": "functions", "name": "f"}], None, KeyError, "key"),
    (RECORDS, [{"key": "k", "source": "functions"}], None, KeyError, "name"),
    (RECORDS, [{"key": "k", "source": "design_variables", "name": "x", "index": -4}], None,
     IndexError, "list index out of range"),
    (RECORDS, [], [5], IndexError, "list index out of range"),
    (RECORDS, [], ["0"], TypeError, "list indices must be integers"),
    ([{"functions": {}}], [], None, KeyError, "iteration"),
    ([{"iteration": 1, "functions": None}], [{"key": "k", "source": "functions", "name": "f"}],
     None, AttributeError, "'NoneType' object has no attribute 'get'"),
])
def test_extract_failures(records, variables, indices, error, message):
    with pytest.raises(error, match=message.replace("(", r"\(")):
        kelvane_base.extract_opt_hst_data(records, variables, indices)


def test_extract_examines_no_spec_when_nothing_is_selected():
    bad = [{"source": "nowhere"}]
    assert kelvane_base.extract_opt_hst_data([], bad) == []
    assert kelvane_base.extract_opt_hst_data(RECORDS, bad, []) == []
    assert kelvane_base.extract_opt_hst_data(RECORDS, 5, []) == []


def test_documentation_and_signature():
    # The place in the module's order is checked with the whole interface (test_skill).
    import inspect
    doc = kelvane_base.read_opt_hst.__doc__
    assert doc.startswith("Read major pyOptSparse history records and convert driver-scaled "
                          "values to model values.")
    assert "OptView.hst" in doc and "driver_scaling_report.html" in doc
    assert "reads from threads should start its processes with `spawn`\nor `forkserver`" in doc
    assert list(inspect.signature(kelvane_base.read_opt_hst).parameters) == [
        "hist_file", "scaling_report_file"]
