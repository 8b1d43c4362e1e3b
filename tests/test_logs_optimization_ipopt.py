"""BaseSkill.parse_optimization_log on the output of real IPOPT runs: programs in tests/data
compiled against the installed IPOPT, whose own printed table and final report the results
are compared with."""
import math
import pathlib
import shutil
import subprocess

import pytest

import kelvane_base
from optimization_log_reference import parse_optimization_log as reference_summary


@pytest.fixture
def skill():
    return kelvane_base.BaseSkill("optimize", "an optimisation skill", {})


def build_ipopt_program(directory, name):
    """The test program tests/data/<name>.c, compiled against the installed IPOPT."""
    if shutil.which("pkg-config") is None or subprocess.run(
            ["pkg-config", "--exists", "ipopt"]).returncode != 0:
        pytest.skip("IPOPT development files are not installed")
    cflags = subprocess.run(["pkg-config", "--cflags", "ipopt"], check=True,
                            capture_output=True, text=True).stdout.split()
    program = directory / name
    source = pathlib.Path(__file__).parent / "data" / f"{name}.c"
    subprocess.run(["cc", "-O1", "-o", str(program), str(source), *cflags, "-lipopt", "-lm"],
                   check=True)
    return program


@pytest.fixture(scope="session")
def ipopt_program(tmp_path_factory):
    """The HS071 test program."""
    return build_ipopt_program(tmp_path_factory.mktemp("ipopt"), "ipopt_hs071")


def printed_ipopt_rows(ipopt_output):
    """The iteration lines of IPOPT's own output, read column by column. IPOPT writes an "r"
    after the number of an iteration of its restoration phase."""
    rows, in_table = [], False
    for line in ipopt_output.splitlines():
        words = line.split()
        if words[:4] == ["iter", "objective", "inf_pr", "inf_du"]:
            in_table = True
        elif in_table and words and words[0].removesuffix("r").isdigit():
            rows.append((int(words[0].removesuffix("r")), float(words[1]), float(words[2]),
                         float(words[3])))
        elif in_table and not words:
            in_table = False
    return rows


def final_report(ipopt_output):
    """The figures of IPOPT's final report by name ("Objective": [scaled, unscaled], ...)."""
    report = {}
    for line in ipopt_output.splitlines():
        name, colon, values = line.partition(":")
        if colon and name.endswith("...."):
            report[name.rstrip(".")] = [float(value) for value in values.split()]
    return report


def test_real_ipopt_log(skill, tmp_path, ipopt_program):
    log = tmp_path / "log_optimize.txt"
    with open(log, "w") as out:
        subprocess.run([str(ipopt_program), str(tmp_path / "iterates.txt"),
                        str(tmp_path / "ipopt.out")], stdout=out, check=True)
    result = skill.parse_optimization_log(str(log))

    printed = printed_ipopt_rows((tmp_path / "ipopt.out").read_text())
    iterates = [line.split() for line in (tmp_path / "iterates.txt").read_text().splitlines()]
    assert len(printed) == len(iterates) > 3
    assert result["optimizer"] == "IPOPT"
    assert result["exit_status"] == "Optimal Solution Found."
    assert result["opt_iters"] == printed
    assert [row[0] for row in result["opt_iters"]] == [int(it[0]) for it in iterates]
    for row, it in zip(result["opt_iters"], iterates):
        assert row[1] == pytest.approx(float(it[1]), rel=1e-7)
    assert (result["final_feasibility"], result["final_optimality"]) == printed[-1][2:]
    final_objective = float(iterates[-1][1])
    assert result["final_obj"] == {"CD": final_objective}
    assert list(result["final_con"]) == ["volume", "area"]
    # The last primal solve before the exit: run n of n, whose residuals the program scales.
    runs = log.read_text().count("Running Primal Solver")
    assert result["last_primal_converged"] is True
    assert result["flow_residual_drop_orders"] == {
        "U0": pytest.approx(3 + math.log10(runs)), "U1": pytest.approx(4 + math.log10(runs)),
        "U2": None, "he": None, "p": 5.0, "nuTilda": pytest.approx(4 - math.log10(2))}
    assert result["adjoint_residual_drop_orders"] == 6.0
    assert result["last_tol_val"] == pytest.approx(1e-5 / runs, rel=1e-4)
    assert result == reference_summary(str(log))


def test_real_ipopt_run_that_ends_in_restoration(skill, tmp_path):
    program = build_ipopt_program(tmp_path, "ipopt_infeasible")
    log = tmp_path / "log_optimize.txt"
    with open(log, "w") as out:
        subprocess.run([str(program)], stdout=out, check=True)
    text = log.read_text()
    printed = printed_ipopt_rows(text)
    report = final_report(text)
    row_numbers = [line.split()[0] for line in text.splitlines()
                   if line.strip() and line.split()[0].removesuffix("r").isdigit()]
    # Many rows of the restoration phase, the last row among them.
    assert sum(number.endswith("r") for number in row_numbers) > 5
    assert row_numbers[-1].endswith("r")

    result = skill.parse_optimization_log(str(log))
    assert result["optimizer"] == "IPOPT"
    assert result["exit_status"] == ("Converged to a point of local infeasibility. "
                                     "Problem may be infeasible.")
    # Every iteration once and in order, those of the restoration phase included.
    assert result["opt_iters"] == printed
    assert [row[0] for row in printed] == list(range(int(report["Number of Iterations"][0]) + 1))
    # The run ended in restoration; its last row carries the figures of the final report, to
    # the digits that the table prints.
    assert result["objective_initial"] == printed[0][1]
    assert result["objective_final"] == pytest.approx(report["Objective"][1], rel=1e-7)
    assert result["final_feasibility"] == pytest.approx(report["Constraint violation"][1],
                                                        abs=5e-3)
    assert result == reference_summary(str(log))
