"""Mesh-check and flow-solver log analysis, as skills see it."""
import math
import pathlib
import shutil
import subprocess

import pytest

import kelvane_base
from foam_cases import block_mesh, foam_env, require_utilities, write_case_files

FLOW_KEYS = ["cd", "cl", "cm", "cd_inst", "cl_inst", "cm_inst", "cd_time_op", "cl_time_op",
             "cm_time_op", "cd_stddev", "cl_stddev", "cd_slope", "cl_slope", "init_res",
             "has_nan_inf", "n_primal_runs"]
FIELDS = ["U0", "U1", "U2", "he", "p", "nuTilda"]
MESH_KEYS = ["n_cells", "max_nonorthogonality", "avg_nonorthogonality",
             "severe_nonorthogonal_faces", "max_skewness", "max_aspect_ratio"]
DEFAULT_RULES = {
    "max_nonorthogonality": "pass < 70.0, warning 70.0-80.0, fail > 80.0",
    "max_aspect_ratio": "pass < 1000.0, warning 1000.0-5000.0, fail > 5000.0",
    "max_skewness": "pass < 4.0, warning 4.0-6.0, fail > 6.0",
}


@pytest.fixture
def skill():
    return kelvane_base.BaseSkill("generate-cfd-mesh", "mesh skill", {})


@pytest.fixture
def write_log(tmp_path):
    def write(content, name="log.txt"):
        path = tmp_path / name
        path.write_bytes(content if isinstance(content, bytes) else content.encode())
        return str(path)
    return write


# ---------------------------------------------------------------- real OpenFOAM output

CASE_FILES = {
    "system/controlDict": "application simpleFoam; startFrom startTime; startTime 0; "
                          "stopAt endTime; endTime 3; deltaT 1; writeControl timeStep; "
                          "writeInterval 100; writeFormat ascii; writePrecision 6; "
                          "timeFormat general; timePrecision 6; runTimeModifiable false;\n",
    "system/fvSchemes": "ddtSchemes { default steadyState; } gradSchemes { default Gauss linear; }"
                        " divSchemes { default none; div(phi,U) bounded Gauss upwind;"
                        " div((nuEff*dev2(T(grad(U))))) Gauss linear; }"
                        " laplacianSchemes { default Gauss linear corrected; }"
                        " interpolationSchemes { default linear; }"
                        " snGradSchemes { default corrected; }\n",
    "system/fvSolution": "solvers { p { solver PCG; preconditioner DIC; tolerance 1e-06;"
                         " relTol 0.1; } U { solver smoothSolver; smoother GaussSeidel;"
                         " tolerance 1e-05; relTol 0.1; } }"
                         " SIMPLE { nNonOrthogonalCorrectors 0; pRefCell 0; pRefValue 0; }"
                         " relaxationFactors { fields { p 0.3; } equations { U 0.7; } }\n",
    "constant/transportProperties": "transportModel Newtonian; nu 0.01;\n",
    "constant/turbulenceProperties": "simulationType laminar;\n",
    "0/U": "dimensions [0 1 -1 0 0 0 0]; internalField uniform (0 0 0); boundaryField {"
           " lid { type fixedValue; value uniform (1 0 0); }"
           " walls { type noSlip; } }\n",
    "0/p": "dimensions [0 2 -2 0 0 0 0]; internalField uniform 0; boundaryField {"
           " lid { type zeroGradient; } walls { type zeroGradient; } }\n",
}
FILE_CLASSES = {"0/U": "volVectorField", "0/p": "volScalarField"}

# Hexahedra: (vertices, cells per direction).
CLEAN = ("(0 0 0) (0.3 0 0) (0.3 0.7 0) (0 0.7 0) (0 0 0.11) (0.3 0 0.11) (0.3 0.7 0.11)"
         " (0 0.7 0.11)", "7 9 3")
SHEARED = ("(0 0 0) (1 0 0) (1 1 0) (0 1 0) (3.7 0 1) (4.7 0 1) (4.7 1 1) (3.7 1 1)", "4 4 4")
FLAT = ("(0 0 0) (1 0 0) (1 1 0) (0 1 0) (0 0 4e-7) (1 0 4e-7) (1 1 4e-7) (0 1 4e-7)", "2 2 1")


def make_case(path, block):
    write_case_files(path, CASE_FILES, FILE_CLASSES)
    vertices, cells = block
    block_mesh(path, vertices, cells, [("lid", "(3 7 6 2)"),
                                       ("walls", "(0 4 7 3) (1 2 6 5) (0 1 5 4) (0 3 2 1) (4 5 6 7)")])


def check_mesh(case, log):
    """Runs the real checkMesh, appending its output to `log` as the refinement steps do."""
    with open(log, "ab") as out:
        subprocess.run(["checkMesh", "-case", str(case)], env=foam_env(), stdout=out,
                       stderr=subprocess.STDOUT)


def printed(log, marker, after):
    """The figure that checkMesh printed after `after` on the last line holding `marker`."""
    line = [l for l in pathlib.Path(log).read_text().splitlines() if marker in l][-1]
    return float(line.split(after, 1)[1].lstrip(" =:").split()[0].rstrip(",."))


@pytest.fixture(scope="module")
def foam_cases(tmp_path_factory):
    require_utilities("checkMesh", "blockMesh")
    root = tmp_path_factory.mktemp("foam")
    cases = {}
    for name, block in [("clean", CLEAN), ("sheared", SHEARED), ("flat", FLAT)]:
        case = root / name
        make_case(case, block)
        check_mesh(case, case / "log_mesh.txt")
        cases[name] = case
    return cases


@pytest.mark.slow
@pytest.mark.parametrize("name, status, statuses", [
    ("clean", "pass", ["pass", "pass", "pass"]),
    ("sheared", "warning", ["warning", "pass", "pass"]),
    ("flat", "fail", ["pass", "fail", "pass"]),
])
def test_real_checkmesh_logs(skill, foam_cases, name, status, statuses):
    log = str(foam_cases[name] / "log_mesh.txt")
    metrics = skill.parse_mesh_log(log)
    assert list(metrics) == MESH_KEYS
    assert metrics["n_cells"] == int(printed(log, "    cells:", "cells:"))
    assert metrics["max_nonorthogonality"] == printed(log, "non-orthogonality Max:", "Max:")
    assert metrics["avg_nonorthogonality"] == printed(log, "non-orthogonality Max:", "average:")
    assert metrics["max_skewness"] == printed(log, "Max skewness", "=")
    assert metrics["max_aspect_ratio"] == printed(log, "Max aspect ratio", "Max aspect ratio")
    review = skill._assess_mesh_quality(metrics)
    assert review["status"] == status
    assert [c["status"] for c in review["checks"].values()] == statuses


@pytest.mark.slow
def test_real_checkmesh_exponent_figures_are_read_whole(skill, foam_cases):
    clean = skill.parse_mesh_log(str(foam_cases["clean"] / "log_mesh.txt"))
    assert "e-" in pathlib.Path(foam_cases["clean"] / "log_mesh.txt").read_text().split(
        "Max skewness = ")[1].split()[0]
    assert 0 <= clean["max_skewness"] < 1e-10
    flat_log = foam_cases["flat"] / "log_mesh.txt"
    assert "Max aspect ratio: 1.25e+06," in flat_log.read_text()
    assert skill.parse_mesh_log(str(flat_log))["max_aspect_ratio"] == 1.25e6


@pytest.mark.slow
def test_real_checkmesh_appended_runs_report_the_last_run(skill, foam_cases, tmp_path):
    log = tmp_path / "log_mesh.txt"
    check_mesh(foam_cases["sheared"], log)
    first = skill.parse_mesh_log(str(log))
    assert first["severe_nonorthogonal_faces"] == 96
    check_mesh(foam_cases["clean"], log)
    metrics = skill.parse_mesh_log(str(log))
    assert metrics == skill.parse_mesh_log(str(foam_cases["clean"] / "log_mesh.txt"))
    assert metrics["severe_nonorthogonal_faces"] == 0


@pytest.mark.slow
def test_real_simplefoam_log_gives_an_empty_valid_result(skill, foam_cases, tmp_path):
    if shutil.which("simpleFoam") is None:
        pytest.skip("simpleFoam is not installed")
    case = tmp_path / "cavity"
    shutil.copytree(foam_cases["clean"], case)
    log = case / "log_simpleFoam.txt"
    with open(log, "wb") as out:
        subprocess.run(["simpleFoam", "-case", str(case)], env=foam_env(), stdout=out,
                       stderr=subprocess.STDOUT, check=True)
    assert "Solving for Ux" in log.read_text()
    data = skill.parse_simulation_log(str(log))
    assert list(data) == FLOW_KEYS
    assert data["cd"] == data["cd_time_op"] == [] and data["cd_stddev"] is None
    assert data["init_res"] == {field: [] for field in FIELDS}
    assert (data["has_nan_inf"], data["n_primal_runs"]) == (False, 0)
    metrics = skill.build_convergence_metrics(data)
    assert (metrics["n_iterations"], metrics["tail_n"], metrics["final_cd"]) == (0, 0, None)


# ---------------------------------------------------------------- mesh log shapes

def test_mesh_log_key_order_types_and_last_match(skill, write_log):
    log = write_log(
        "  cells: 10\n Mesh non-orthogonality Max: 50 average: 5\n"
        " *Number of severely non-orthogonal (> 70 degrees) faces: 12.\n"
        " Max skewness = 1.5 OK.\n Max aspect ratio: 2.5e+03\n"
        "\r\n  cells: 20\r\n Max skew\xffness = 2 OK.\n".encode("latin-1"))
    metrics = skill.parse_mesh_log(log)
    assert list(metrics) == MESH_KEYS
    assert metrics == {"n_cells": 20, "max_nonorthogonality": 50.0, "avg_nonorthogonality": 5.0,
                       "severe_nonorthogonal_faces": 12, "max_skewness": 2.0,
                       "max_aspect_ratio": 2500.0}
    assert type(metrics["n_cells"]) is int and type(metrics["max_skewness"]) is float


def test_empty_mesh_log_fails_every_check(skill, write_log):
    metrics = skill.parse_mesh_log(write_log(""))
    assert metrics == dict.fromkeys(MESH_KEYS) | {"severe_nonorthogonal_faces": 0}
    review = skill._assess_mesh_quality(metrics)
    assert review == {
        "status": "fail",
        "checks": {k: {"value": None, "status": "fail", "rule": r} for k, r in DEFAULT_RULES.items()},
        "note": "Mesh quality review: non-orthogonality=fail, aspect_ratio=fail, skewness=fail."
                " Check log_mesh.txt for details.",
    }


@pytest.mark.parametrize("method, argument", [
    ("parse_mesh_log", "mesh_log"), ("parse_simulation_log", "log_file")])
def test_log_path_must_be_text(skill, tmp_path, method, argument):
    parse = getattr(skill, method)
    for value, kind in [(7, "int"), (tmp_path / "log.txt", "PosixPath"), (b"log.txt", "bytes")]:
        with pytest.raises(TypeError) as error:
            parse(value)
        assert str(error.value) == (f"Argument '{argument}' has incorrect type "
                                    f"(expected str, got {kind})")
    with pytest.raises(TypeError, match="expected str, bytes or os.PathLike object, not NoneType"):
        parse(None)
    missing = str(tmp_path / "missing.txt")
    with pytest.raises(FileNotFoundError) as error:
        parse(missing)
    assert error.value.filename == missing
    with pytest.raises(IsADirectoryError):
        parse(str(tmp_path))
    (tmp_path / "log.txt").write_text("")
    assert isinstance(parse(**{argument: str(tmp_path / "log.txt")}), dict)


def test_mesh_log_line_of_millions_of_characters(skill, write_log):
    # The lazy part of the severe-faces pattern walks the whole line before its colon.
    log = write_log("Number of severely non-orthogonal " + "x" * 12_000_000 + ": 5\n")
    assert skill.parse_mesh_log(log)["severe_nonorthogonal_faces"] == 5


def test_mesh_log_number_that_does_not_convert(skill, write_log):
    with pytest.raises(ValueError, match=r"^could not convert string to float: '1\.2\.3'$"):
        skill.parse_mesh_log(write_log("Max aspect ratio = 1.2.3\n"))


# ---------------------------------------------------------------- mesh quality review

FLAT_THRESHOLDS = {
    "max_nonorthogonality_pass": {"value": 60, "unit": "deg"},
    "max_nonorthogonality_warning": {"value": "65.5"},
    "max_aspect_ratio_pass": {"value": 1e16},
    "max_aspect_ratio_warning": {"value": 2e16},
    "max_skewness_pass": {"value": 2.5e-05},
    "max_skewness_warning": {"value": 0.0001},
    "max_nonorthogonality": {"pass_limit": 1, "warning_limit": 2},
}
NESTED_THRESHOLDS = {"max_nonorthogonality": {"pass_limit": 70, "warning_limit": 80},
                     "max_aspect_ratio": {"pass_limit": 10, "warning_limit": 5},
                     "max_skewness": {"pass_limit": "4", "warning_limit": 6.0}, "x": 1}


@pytest.mark.parametrize("thresholds, metrics, statuses, rules", [
    (None, {"max_nonorthogonality": 70.0, "max_aspect_ratio": 5000, "max_skewness": 6.01},
     ["warning", "warning", "fail"], list(DEFAULT_RULES.values())),
    (FLAT_THRESHOLDS, {"max_nonorthogonality": 62, "max_aspect_ratio": 1e15, "max_skewness": 0.0001},
     ["warning", "pass", "warning"],
     ["pass < 60.0, warning 60.0-65.5, fail > 65.5",
      "pass < 1e+16, warning 1e+16-2e+16, fail > 2e+16",
      "pass < 2.5e-05, warning 2.5e-05-0.0001, fail > 0.0001"]),
    (NESTED_THRESHOLDS, {"max_nonorthogonality": 69, "max_aspect_ratio": 7.5, "max_skewness": math.nan},
     ["pass", "pass", "fail"],
     ["pass < 70.0, warning 70.0-80.0, fail > 80.0", "pass < 10.0, warning 10.0-5.0, fail > 5.0",
      "pass < 4.0, warning 4.0-6.0, fail > 6.0"]),
])
def test_review_of_threshold_shapes(skill, thresholds, metrics, statuses, rules):
    review = skill._assess_mesh_quality(metrics, thresholds=thresholds)
    assert list(review) == ["status", "checks", "note"]
    assert list(review["checks"]) == list(DEFAULT_RULES)
    assert [c["status"] for c in review["checks"].values()] == statuses
    assert [c["rule"] for c in review["checks"].values()] == rules
    for key, check in review["checks"].items():
        assert list(check) == ["value", "status", "rule"]
        assert check["value"] is metrics[key]
    overall = "fail" if "fail" in statuses else "warning" if "warning" in statuses else "pass"
    note = ("Mesh quality review: non-orthogonality={}, aspect_ratio={}, skewness={}."
            .format(*statuses))
    assert review["status"] == overall
    assert review["note"] == note + (" Check log_mesh.txt for details." if overall == "fail" else "")


def test_review_reads_only_the_rated_metrics(skill):
    review = skill._assess_mesh_quality(
        {"n_cells": 5, "avg_nonorthogonality": 1.0, "severe_nonorthogonal_faces": 0})
    assert review["status"] == "fail"
    assert {c["status"] for c in review["checks"].values()} == {"fail"}


@pytest.mark.parametrize("metrics, thresholds, error, message", [
    ({}, {}, KeyError, "'max_nonorthogonality'"),
    ({}, {"max_nonorthogonality_pass": {"value": 1}}, KeyError, "'max_nonorthogonality_warning'"),
    ({}, {"max_nonorthogonality": {"pass_limit": 1}}, KeyError, "'warning_limit'"),
    ({}, {k: {"value": 1} for k in FLAT_THRESHOLDS if k.endswith(("_pass", "_warning"))}
     | {"max_skewness_warning": {"value": "six"}},
     ValueError, "could not convert string to float: 'six'"),
    ({}, {"max_nonorthogonality": {"pass_limit": None, "warning_limit": 1}}, TypeError,
     "float() argument must be a string or a real number, not 'NoneType'"),
    ([], None, AttributeError, "'list' object has no attribute 'get'"),
    ({"max_nonorthogonality": "50"}, None, TypeError,
     "'<' not supported between instances of 'str' and 'float'"),
])
def test_review_errors(skill, metrics, thresholds, error, message):
    with pytest.raises(error) as raised:
        skill._assess_mesh_quality(metrics, thresholds)
    assert str(raised.value) == message
