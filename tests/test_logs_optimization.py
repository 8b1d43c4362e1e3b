"""BaseSkill.parse_optimization_log as Python sees it."""
import math
import os
import pathlib
import random
import time

import pytest

import kelvane_base
from optimization_log_reference import parse_optimization_log as reference_summary

KEYS = ["optimizer", "exit_status", "has_nan_inf", "opt_iters", "objective_initial",
        "objective_final", "objective_reduction_pct", "final_feasibility", "final_optimality",
        "last_primal_converged", "last_tol_val", "last_tol_thr", "flow_residual_drop_orders",
        "adjoint_residual_drop_orders", "final_obj", "final_con"]
FIELDS = ["U0", "U1", "U2", "he", "p", "nuTilda"]


@pytest.fixture
def skill():
    return kelvane_base.BaseSkill("optimize", "an optimisation skill", {})


def write(path, text):
    path.write_bytes(text.encode() if isinstance(text, str) else text)
    return str(path)


def test_method_stands_after_load_advanced_parameters_and_takes_log_file(skill, tmp_path):
    names = list(vars(kelvane_base.BaseSkill))
    assert names.index("parse_optimization_log") == names.index("load_advanced_parameters") + 1
    log = write(tmp_path / "log.txt", "EXIT: done\n")
    # No case directory is bound; the method reads nothing of the instance.
    assert skill.parse_optimization_log(log_file=log)["exit_status"] == "done"


SNOPT_LOG = """\
Running Primal Solver 000
U0 initRes: 1.0e-1
   Itns Major Minor    Step   nCon Feasible  Optimal  MeritFunction
      3     0     2 1.0E+00      8  1.0E-03  2.0E-02  5.0000000E+00
      9     1     4 5.0E-01      9  1.0E-04  1.0E-03  4.0000000E+00
Running Primal Solver 001
U0 initRes: 1.0e-2
p initRes: 1e-5
Function CD std 1.0e-6 satisfied the prescribed tolerance 1.0e-5
  0 Main KSP Residual norm = 1.0
  1 Main KSP Residual norm = 1.0e-3
 SNOPTC EXIT   0 -- finished successfully
Objectives
{'CD': array([4.0]), 'CL': array([0.5])}
Nonlinear constraints
{'thickness': array([1.0e-2])}
"""


def test_summary_has_the_sixteen_keys_in_order_with_their_kinds(skill, tmp_path):
    result = skill.parse_optimization_log(write(tmp_path / "log.txt", SNOPT_LOG))
    assert list(result) == KEYS
    assert result == {
        "optimizer": "SNOPT",
        "exit_status": "finished successfully",
        "has_nan_inf": False,
        "opt_iters": [(0, 5.0, 1e-3, 2e-2), (1, 4.0, 1e-4, 1e-3)],
        "objective_initial": 5.0,
        "objective_final": 4.0,
        "objective_reduction_pct": 20.0,
        "final_feasibility": 1e-4,
        "final_optimality": 1e-3,
        "last_primal_converged": True,
        "last_tol_val": 1e-6,
        "last_tol_thr": 1e-5,
        "flow_residual_drop_orders": {"U0": 2.0, "U1": None, "U2": None, "he": None,
                                      "p": 5.0, "nuTilda": None},
        "adjoint_residual_drop_orders": 3.0,
        "final_obj": {"CD": 4.0, "CL": 0.5},
        "final_con": {"thickness": 0.01},
    }
    assert list(result["flow_residual_drop_orders"]) == FIELDS
    assert all(type(row) is tuple and type(row[0]) is int for row in result["opt_iters"])
    # Every call builds a new result.
    assert skill.parse_optimization_log(str(tmp_path / "log.txt")) is not result


def test_empty_log(skill, tmp_path):
    result = skill.parse_optimization_log(write(tmp_path / "log.txt", ""))
    assert result == {
        "optimizer": "unknown", "exit_status": None, "has_nan_inf": False, "opt_iters": [],
        "objective_initial": None, "objective_final": None, "objective_reduction_pct": None,
        "final_feasibility": None, "final_optimality": None, "last_primal_converged": False,
        "last_tol_val": None, "last_tol_thr": None,
        "flow_residual_drop_orders": dict.fromkeys(FIELDS), "adjoint_residual_drop_orders": None,
        "final_obj": {}, "final_con": {}}


def test_undecodable_bytes_are_dropped_and_line_ends_folded(skill, tmp_path):
    log = write(tmp_path / "log.txt",
                b"Running Primal Solver 1\rp initRes: 1e-4\r\n"
                b"iter objective inf_pr inf_du\r 0 1.0 2.0 3.0\r\nEX\xffIT: Sol\xc3ved\r\n")
    result = skill.parse_optimization_log(log)
    assert result["exit_status"] == "Solved"
    assert result["flow_residual_drop_orders"]["p"] == 4.0
    assert result["opt_iters"] == [(0, 1.0, 2.0, 3.0)]


@pytest.mark.parametrize("argument, error, message", [
    (3, TypeError, "Argument 'log_file' has incorrect type (expected str, got int)"),
    (pathlib.Path("log.txt"), TypeError,
     "Argument 'log_file' has incorrect type (expected str, got PosixPath)"),
    (None, TypeError, "expected str, bytes or os.PathLike object, not NoneType"),
])
def test_log_file_must_be_text(skill, argument, error, message):
    with pytest.raises(error) as info:
        skill.parse_optimization_log(argument)
    assert str(info.value) == message


def test_missing_log_and_directory_fail_like_opening_them(skill, tmp_path):
    missing = str(tmp_path / "missing.txt")
    with pytest.raises(FileNotFoundError) as info:
        skill.parse_optimization_log(missing)
    assert (info.value.errno, info.value.filename) == (2, missing)
    assert str(info.value) == f"[Errno 2] No such file or directory: '{missing}'"
    with pytest.raises(IsADirectoryError):
        skill.parse_optimization_log(str(tmp_path))


@pytest.mark.parametrize("text, token", [
    ("iter objective inf_pr inf_du\n 0 1.0 - 3.0\n", "-"),
    (" Itns Major Minor Step\n 1 2 3 1.0 4 1.2.3 1.0 1.0\n", "1.2.3"),
    ("Function CD std 1 satisfied the prescribed tolerance e\n", "e"),
    ("Running Primal Solver 1\nhe initRes: +\n", "+"),
    ("Objectives\n{'CD': array([1..0])}\n", "1..0"),
    ("Nonlinear constraints\n{'t': array([--1])}\n", "--1"),
    ("pyOptSparse_SLSQP|0\nObjectives\n{'CD': array([.e1])}\n", ".e1"),
])
def test_number_tokens_that_are_no_numbers_raise_value_error(skill, tmp_path, text, token):
    with pytest.raises(ValueError) as info:
        skill.parse_optimization_log(write(tmp_path / "log.txt", text))
    assert str(info.value) == f"could not convert string to float: '{token}'"


def test_diverging_flow_residuals_and_adjoint_tokens_are_skipped(skill, tmp_path):
    text = ("Running Primal Solver 1\np initRes: -nan\nU0 initRes: -inf\nU0 initRes: 1e-2\n"
            "0 Main KSP Residual norm = 1e-1\n1 Main KSP Residual norm = -nan(ind)\n"
            "2 Main KSP Residual norm = 1e-5\n")
    result = skill.parse_optimization_log(write(tmp_path / "log.txt", text))
    assert result["has_nan_inf"] is True
    assert result["flow_residual_drop_orders"]["p"] is None
    assert result["flow_residual_drop_orders"]["U0"] == 2.0
    assert result["adjoint_residual_drop_orders"] == pytest.approx(4.0)


IPOPT_ROWS = ("iter    objective    inf_pr   inf_du lg(mu)\n"
              "   0  1.0e+00 2.0e-01 3.0e-02  -1.0\n   1  {0} {1} {2}  -1.0\n")
SNOPT_ROWS = ("   Itns Major Minor    Step   nCon\n"
              "      3     0     2 1.0E+00      8  1.0E-03  2.0E-02  5.0E+00\n"
              "      4     1     2 1.0E+00      8  {0}  {1}  {2}\n")


@pytest.mark.parametrize("table, kept", [(IPOPT_ROWS, (0, 1.0, 0.2, 0.03)),
                                         (SNOPT_ROWS, (0, 5.0, 1e-3, 2e-2))])
@pytest.mark.parametrize("column", [0, 1, 2])
@pytest.mark.parametrize("value", ["-nan", "nan", "-inf", "-NaN", "inf"])
def test_a_diverged_table_value_ends_the_table_without_an_error(skill, tmp_path, table, kept,
                                                                column, value):
    values = ["1.5e+00", "2.5e-01", "3.5e-02"]
    values[column] = value
    text = (table.format(*values) + "Function CD std 1e-5 satisfied the prescribed tolerance 1e-4\n"
            "Function CD std -nan satisfied the prescribed tolerance 1e-4\n")
    result = skill.parse_optimization_log(write(tmp_path / "log.txt", text))
    assert result["has_nan_inf"] is True
    assert result["opt_iters"] == [kept]
    assert (result["last_tol_val"], result["last_tol_thr"]) == (1e-5, 1e-4)
    assert result == reference_summary(str(tmp_path / "log.txt"))


@pytest.mark.parametrize("header, row", [("iter objective inf_pr inf_du", (3, 1.0, 2.0, 1.0)),
                                         (" Itns Major Minor Step", (1, 5.0, 1.0, 2.0))])
def test_long_runs_of_blank_lines_are_walked_once(skill, tmp_path, header, row):
    # Every line start of the run may begin a row; each used to walk the whole run again.
    text = header + "\n" + " \n" * 300_000 + "x\n    3     1     2 1.0 8 1.0 2.0 5.0\n"
    started = time.perf_counter()
    result = skill.parse_optimization_log(write(tmp_path / "log.txt", text))
    assert time.perf_counter() - started < 5.0
    assert result["opt_iters"] == [row]


@pytest.mark.parametrize("space", [" ", "\x1c", "\x85", "\xa0"])
def test_primal_marker_takes_the_white_space_of_the_patterns(skill, tmp_path, space):
    # The last marker starts the last run, which has not converged.
    text = ("Running Primal Solver 1\nFunction CD std 1 satisfied the prescribed tolerance 2\n"
            f"Running Primal Solver{space}2\np initRes: 1e-3\n")
    result = skill.parse_optimization_log(write(tmp_path / "log.txt", text))
    assert result["last_primal_converged"] is False
    assert result["flow_residual_drop_orders"]["p"] == 3.0


@pytest.mark.parametrize("separator", ["\n", "\v", "\f", "\x1c", "\x1d", "\x1e", "\x85",
                                       "\u2028", "\u2029"])
def test_host_line_boundaries_end_an_adjoint_run(skill, tmp_path, separator):
    first_run = "0 Main KSP Residual norm = 1e-2\n1 Main KSP Residual norm = 1.0 "
    last_run = "\n2 Main KSP Residual norm = 1.0\n3 Main KSP Residual norm = 1e-4\n"
    # The separator ends the line before an empty line, which ends the run.
    result = skill.parse_optimization_log(write(tmp_path / "log.txt",
                                                first_run + separator + last_run))
    assert result["adjoint_residual_drop_orders"] == 4.0
    result = skill.parse_optimization_log(write(tmp_path / "log.txt", first_run + last_run))
    assert result["adjoint_residual_drop_orders"] == 2.0


@pytest.mark.parametrize("last, expected", [("inf", None), ("1e-320", math.inf), ("0.0", None)])
def test_adjoint_drop_without_a_defined_logarithm_is_none(skill, tmp_path, last, expected):
    text = f"0 Main KSP Residual norm = 1e10\n1 Main KSP Residual norm = {last}\n"
    result = skill.parse_optimization_log(write(tmp_path / "log.txt", text))
    assert result["adjoint_residual_drop_orders"] == expected


SLSQP_LOG = ("Optimization Problem -- pyOptSparse_SLSQP|0\nObjectives\n{'CD': array([2.0])}\n"
             "Objectives\n{'CD': array([1.5])}\n")


def test_slsqp_rows_come_from_the_history_file_and_the_baseline_overrides(skill, tmp_path):
    (tmp_path / "run").mkdir()
    log = write(tmp_path / "run" / "log.txt", SLSQP_LOG)
    write(tmp_path / "run" / "opt_SLSQP.txt",
          b"ITER = 1 OBJ = 0.3000000D+01\r\nITER = 2 OBJ = 2.5d0\xff\n")
    result = skill.parse_optimization_log(log)
    assert result["opt_iters"] == [(1, 3.0, None, None), (2, 2.5, None, None)]
    assert (result["objective_initial"], result["objective_final"],
            result["objective_reduction_pct"]) == (2.0, 1.5, 25.0)
    assert result["final_feasibility"] is None and result["final_optimality"] is None


def test_slsqp_baseline_far_from_its_marker_is_found(skill, tmp_path):
    # Tens of megabytes of solver output between the marker and the first Objectives block.
    filler = "Running Primal Solver 1\n" + "x" * 30_000_000 + "\n"
    log = write(tmp_path / "log.txt", SLSQP_LOG.replace("Objectives", filler + "Objectives", 1))
    result = skill.parse_optimization_log(log)
    assert (result["objective_initial"], result["objective_final"]) == (2.0, 1.5)


def test_slsqp_history_is_looked_for_in_the_working_directory(skill, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    write(tmp_path / "log.txt", SLSQP_LOG)
    assert skill.parse_optimization_log("log.txt")["opt_iters"] == []
    write(tmp_path / "opt_SLSQP.txt", "ITER = 7 OBJ = 1.0E+00\n")
    assert skill.parse_optimization_log("log.txt")["opt_iters"] == [(7, 1.0, None, None)]
    os.remove(tmp_path / "opt_SLSQP.txt")
    (tmp_path / "opt_SLSQP.txt").mkdir()
    assert skill.parse_optimization_log("log.txt")["opt_iters"] == []


@pytest.mark.skipif(os.geteuid() == 0, reason="permissions do not stop root")
def test_unreadable_slsqp_history_fails(skill, tmp_path):
    log = write(tmp_path / "log.txt", SLSQP_LOG)
    history = tmp_path / "opt_SLSQP.txt"
    write(history, "ITER = 1 OBJ = 1.0E+00\n")
    history.chmod(0)
    with pytest.raises(PermissionError):
        skill.parse_optimization_log(log)


# --- Agreement with a plain-Python reading, on generated logs ----------------------------

FRAGMENTS = [
    "iter    objective    inf_pr   inf_du lg(mu)\n", "   Itns Major Minor    Step   nCon\n",
    "pyOptSparse_SLSQP|0\n", "pyOptSparse_SLSQP\n", "EXIT: Optimal Solution Found.\n",
    "EXIT:\n\n  Maximum Iterations\n", " SNOPTC EXIT   0 -- finished successfully\n",
    "   {i}  1.0{i}e+00 2.{i}e-01 3.0e-0{i}  -1.0\n", "  {i}r 1.{i}e+00 2.0e-01 3.0e-02  0.5\n",
    "{i}\n\n 1.5 2.5 3.5\n",
    "      3     {i}     2 1.0E+00      8  1.0E-0{i}  2.0E-02  5.{i}E+00\n",
    "Running Primal Solver {i}\n", "Running Primal Solver\n",
    "U0 initRes: 1.0e-0{i}\n", "p initRes: {i}e-3\n", "p_rgh initRes: 1e-9\n",
    "he initRes: -nan\n", "nuTilda  initRes:  0\n", "U2 initRes: 1\n", " U1 initRes: 1e-2\n",
    "Function CD std 1.{i}e-6 satisfied the prescribed tolerance 1.0e-5\n",
    "Function CD std 1e-6 satisfied the prescribed tolerance -nan\n",
    "   {i}  1.0e+00 -nan 3.0e-0{i}\n", "      3     {i}     2 1.0E+00      8  1.0E-03  2.0E-02  -inf\n",
    "satisfied the prescribed tolerance\n", "  {i} Main KSP Residual norm = 1.0e-0{i}\n",
    "  {i} KSP Residual norm 1e-1 x y\n", "1 KSP Residual norm a b inf\n",
    "0 KSP Residual norm a b 1_0\n", "Objectives\n    {{'CD': array([0.{i}]), 'CL': array([1])}}\n",
    "Objectives\n{{'CD': array([1, 2]), 'CM': array([ {i}.5])}}\n",
    "Nonlinear constraints\n{{'t': array([{i}.0]), 't': array([2])}}\n",
    "NaN here\n", "information nanometre\n", "\v", "\x1c", "\x1f", "\x85", "\xa0", "\t\n", "\n",
    "plain text line\n",
]


def comparable(value):
    """`value` with every NaN replaced by a marker, so that equal results compare equal."""
    if isinstance(value, float) and math.isnan(value):
        return "nan"
    if isinstance(value, dict):
        return {key: comparable(item) for key, item in value.items()}
    if isinstance(value, (list, tuple)):
        return type(value)(comparable(item) for item in value)
    return value


def test_generated_logs_agree_with_a_plain_python_reading(skill, tmp_path):
    rng = random.Random(5)
    log = tmp_path / "log.txt"
    for case in range(300):
        parts = [rng.choice(FRAGMENTS).format(i=rng.randint(0, 9))
                 for _ in range(rng.randint(0, 25))]
        log.write_text("".join(parts), encoding="utf-8")
        try:
            expected = reference_summary(str(log))
        except ValueError as error:
            with pytest.raises(ValueError) as info:
                skill.parse_optimization_log(str(log))
            assert str(info.value) == str(error), case
            continue
        result = skill.parse_optimization_log(str(log))
        assert list(result) == list(expected)
        assert comparable(result) == comparable(expected), "".join(parts)
