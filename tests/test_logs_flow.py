"""Flow-solver log series and convergence metrics, as skills see them."""
import math

import pytest

import kelvane_base

FIELDS = ["U0", "U1", "U2", "he", "p", "nuTilda"]
METRIC_KEYS = ["n_iterations", "tail_fraction", "tail_n", "n_primal_runs", "has_nan_inf",
               "final_cd", "final_cl", "final_cm", "cd_stddev", "cl_stddev", "cd_slope",
               "cl_slope", "residual_drop_orders"]

SOLVER_LOG = """\
Running Primal Solver 001
Time = 1
smoothSolver:  Solving for Ux, Initial residual = 1, Final residual = 0.01, No Iterations 2
U0 initRes: 1e-3\r
U1 initRes: 2e-3
p_rgh initRes: 0.5
  p initRes: 0.25
p initRes: 0.2
CD: 0.5 Mean: 0.4 std: 0.01 slope: -2e-07
CL: 0.3
CM: 0.05 Mean: 0.04
CD:0.6 std: 0.02
CDx: 9
  CD: 9
CL: 0.31 slope: 2e-07
Running Primal Solver 002
CD: -nan
p initRes: -nan
U0 initRes: 5e-4
"""


@pytest.fixture
def skill():
    return kelvane_base.BaseSkill("cfd", "flow skill", {})


@pytest.fixture
def parse(skill, tmp_path):
    def parse(content):
        path = tmp_path / "log_flow.txt"
        path.write_bytes(content if isinstance(content, bytes) else content.encode())
        return skill.parse_simulation_log(str(path))
    return parse


def test_series_of_a_solver_log(parse):
    data = parse(SOLVER_LOG)
    assert list(data) == ["cd", "cl", "cm", "cd_inst", "cl_inst", "cm_inst", "cd_time_op",
                          "cl_time_op", "cm_time_op", "cd_stddev", "cl_stddev", "cd_slope",
                          "cl_slope", "init_res", "has_nan_inf", "n_primal_runs"]
    assert data == {
        "cd": [0.5, 0.6], "cl": [0.3, 0.31], "cm": [0.05],
        "cd_inst": [0.5, 0.6], "cl_inst": [0.3, 0.31], "cm_inst": [0.05],
        # "CL: 0.3" has nothing after its value: the next line's "CM: 0.05" is its pair.
        "cd_time_op": [0.4, 0.02], "cl_time_op": [0.05, 2e-07], "cm_time_op": [0.04],
        "cd_stddev": 0.01, "cl_stddev": None, "cd_slope": -2e-07, "cl_slope": None,
        "init_res": {"U0": [0.001, 0.0005], "U1": [0.002], "U2": [], "he": [], "p": [0.2],
                     "nuTilda": []},
        "has_nan_inf": True, "n_primal_runs": 2,
    }
    assert list(data["init_res"]) == FIELDS


def test_instantaneous_lists_are_shared(parse):
    data = parse("CD: 1\nCL: 2\nCM: 3\n")
    for name in ("cd", "cl", "cm"):
        assert data[name] is data[name + "_inst"]
    data["cd"].append(7.0)
    assert data["cd_inst"] == [1.0, 7.0]
    assert data["cd"] is not data["cl"] is not data["cm"]


@pytest.mark.parametrize("text, expected", [
    ("NaN", True), ("x nan, y", True), ("-inf", True), ("CD: -nan", True), ("p initRes: INF", True),
    ("Infinity", False), ("info", False), ("x_nan", False), ("", False),
])
def test_non_finite_words(parse, text, expected):
    assert parse(text)["has_nan_inf"] is expected


@pytest.mark.parametrize("text, bad", [
    ("CD: 1.2.3\n", "1.2.3"),
    ("p initRes: 1e\nCM: 2 x: -\n", "-"),
    ("CL: 1 std: 2 slope: 1.2.3\n", "1.2.3"),
])
def test_number_that_does_not_convert(parse, text, bad):
    with pytest.raises(ValueError) as error:
        parse(text)
    assert str(error.value) == f"could not convert string to float: '{bad}'"


def test_undecodable_bytes_are_dropped(parse):
    assert parse(b"CD: 0.\xff5\r\nCL:\xc3\xa9 1\n")["cd"] == [0.5]


def test_metrics_of_a_parsed_log(skill, parse):
    data = parse(SOLVER_LOG)
    metrics = skill.build_convergence_metrics(data)
    assert list(metrics) == METRIC_KEYS
    assert metrics == {
        "n_iterations": 2, "tail_fraction": 0.2, "tail_n": 2, "n_primal_runs": 2,
        "has_nan_inf": True, "final_cd": 0.02, "final_cl": 2e-07, "final_cm": 0.04,
        "cd_stddev": 0.01, "cl_stddev": None, "cd_slope": -2e-07, "cl_slope": None,
        "residual_drop_orders": {"U0": -math.log10(5e-4), "U1": -math.log10(2e-3), "U2": None,
                                 "he": None, "p": -math.log10(0.2), "nuTilda": None},
    }
    assert metrics["final_cd"] is data["cd_time_op"][-1]
    assert data == parse(SOLVER_LOG)  # left unchanged


def test_metrics_of_an_empty_log(skill, parse):
    metrics = skill.build_convergence_metrics(parse(""))
    assert metrics == dict.fromkeys(METRIC_KEYS) | {
        "n_iterations": 0, "tail_fraction": 0.2, "tail_n": 0, "n_primal_runs": 0,
        "has_nan_inf": False, "residual_drop_orders": dict.fromkeys(FIELDS)}


def data_with(cd, **more):
    data = {"cd": cd, "cl": [], "cm": [], "init_res": {}, "n_primal_runs": 0,
            "has_nan_inf": False, "cd_stddev": None}
    data.update(more)
    return data


@pytest.mark.parametrize("n, fraction, tail_n", [
    (0, 0.2, 0), (1, 0.2, 2), (10, 0.2, 2), (14, 0.2, 2), (15, 0.2, 3), (100, 0.2, 20),
    (10, 0.0, 2), (10, -1.0, 2), (10, 3, 30), (1, 1e300, int(1e300)),
])
def test_tail_window(skill, n, fraction, tail_n):
    metrics = skill.build_convergence_metrics(data_with([0.1] * n), fraction)
    assert metrics["tail_n"] == tail_n and type(metrics["tail_n"]) is int
    assert type(metrics["tail_fraction"]) is float and metrics["tail_fraction"] == fraction


@pytest.mark.parametrize("residuals, drop", [
    ([5.0, 0.001], 3.0), ([1e-12], 12.0), ([0.0], None), ([-1e-3], None), ([], None),
    ([10.0], -1.0), ([1], -0.0), ([10**400], -400.0),
])
def test_residual_drop_orders(skill, residuals, drop):
    metrics = skill.build_convergence_metrics(data_with([], init_res={"p": residuals, "x": [1e-9]}))
    orders = metrics["residual_drop_orders"]
    assert list(orders) == FIELDS
    assert orders["p"] == drop
    if drop == 0.0:
        assert math.copysign(1.0, orders["p"]) == -1.0


def test_hand_made_input(skill):
    sentinel = object()
    cd_last, cm_last = object(), object()
    metrics = skill.build_convergence_metrics(
        data_with([1, cd_last], cl=[], cm=[cm_last], n_primal_runs=sentinel, cd_stddev=sentinel),
        tail_fraction=1)
    assert metrics["final_cd"] is cd_last and metrics["final_cm"] is cm_last
    assert metrics["final_cl"] is None
    assert metrics["n_primal_runs"] is sentinel and metrics["cd_stddev"] is sentinel
    assert (metrics["cl_stddev"], metrics["cd_slope"], metrics["cl_slope"]) == (None, None, None)
    assert metrics["tail_fraction"] == 1.0 and metrics["tail_n"] == 2


@pytest.mark.parametrize("data, fraction, error, message", [
    ({}, 0.2, KeyError, "'cd'"),
    ({"cd": [], "cl": []}, 0.2, KeyError, "'cm'"),
    ({"cd": [], "cl": [], "cm": []}, 0.2, KeyError, "'init_res'"),
    ({"cd": [], "cl": [], "cm": [], "init_res": {}, "has_nan_inf": False}, 0.2, KeyError,
     "'n_primal_runs'"),
    ({"cd": [], "cl": [], "cm": [], "init_res": {}, "n_primal_runs": 0, "has_nan_inf": False},
     0.2, KeyError, "'cd_stddev'"),
    (data_with(5), 0.2, TypeError, "object of type 'int' has no len()"),
    (data_with([], init_res={"p": ["x"]}), 0.2, TypeError,
     "'>' not supported between instances of 'str' and 'float'"),
    (data_with([1.0]), math.nan, ValueError, "cannot convert float NaN to integer"),
    (data_with([1.0]), math.inf, OverflowError, "cannot convert float infinity to integer"),
    (data_with([1.0]), "0.5", TypeError, "must be real number, not str"),
])
def test_metrics_errors(skill, data, fraction, error, message):
    with pytest.raises(error) as raised:
        skill.build_convergence_metrics(data, fraction)
    assert str(raised.value) == message
