"""HPC job scripts and submission, against stand-in replies and against a real one-node
Slurm cluster; and the box-refinement commands run on a real OpenFOAM case."""
import importlib.util
import os
import re
import stat
import subprocess
import sys
import time

import pytest

import kelvane_base
from child_runs import run_child
from conftest import SUPPORT_DIR
from execution_fixtures import case_dir, env, skill, wait_for_file  # noqa: F401

NO_TEMPLATE = ("HPC mode requires myJob.sh, but no shared template matches this host. Provide "
               "myJob.sh in the case directory first.")
MARKER = "hpc_run_staged.json"


def template_text(name):
    """What a job script made from the stand-in template `name` holds."""
    raw = (SUPPORT_DIR / "base_assets" / name).read_bytes().decode()
    return raw.replace("\r\n", "\n").rstrip() + "\n"


def login_shell_function(env, name, body):
    """Defines the shell function `name` for every bash the library starts (exported
    functions survive the login shell's profile, which resets PATH)."""
    env.setenv(f"BASH_FUNC_{name}%%", "() { " + body + "; }")


@pytest.fixture
def assets(support_on_path, env):
    env.delitem(sys.modules, "base_assets", raising=False)
    return support_on_path


# Job script ---------------------------------------------------------------------------------

def test_existing_job_script_is_returned_untouched(skill, case_dir, env, tmp_path):
    job = case_dir / "myJob.sh"
    job.write_text("custom\r\n\n")
    job.chmod(0o600)
    env.setenv("PATH", str(tmp_path / "empty"))  # any child process would fail to start
    assert skill._ensure_hpc_job_script() == str(job)
    assert job.read_bytes() == b"custom\r\n\n" and stat.S_IMODE(job.stat().st_mode) == 0o600


@pytest.mark.parametrize("probe, template", [
    ("echo LOGIN1.STAMPEDE3.TACC.UTEXAS.EDU", "myJob_Stampede.sh"),
    ("echo casanova", "myJob_Nova.sh"),
    ("echo nova-and-stampede", "myJob_Stampede.sh"),
    ("echo '  nova1  '; echo stampede >&2; return 3", "myJob_Nova.sh"),
])
def test_template_chosen_by_the_host_name(skill, case_dir, env, assets, probe, template):
    login_shell_function(env, "hostname", probe)
    old_mask = os.umask(0o077)
    try:
        path = skill._ensure_hpc_job_script()
    finally:
        os.umask(old_mask)
    assert path == str(case_dir / "myJob.sh")
    assert (case_dir / "myJob.sh").read_bytes() == template_text(template).encode()
    assert stat.S_IMODE((case_dir / "myJob.sh").stat().st_mode) == 0o755


def test_crlf_template_becomes_lf_with_one_final_line_end(skill, case_dir, env, assets):
    login_shell_function(env, "hostname", "echo nova")
    skill._ensure_hpc_job_script()
    text = (case_dir / "myJob.sh").read_bytes()
    assert b"\r" not in text and text.endswith(b"./Allrun.sh\n")


@pytest.mark.parametrize("probe", ["echo vm-login", "true", "echo stampede >&2"])
def test_unknown_host_writes_nothing(skill, case_dir, env, assets, probe):
    login_shell_function(env, "hostname", probe)
    with pytest.raises(RuntimeError) as info:
        skill._ensure_hpc_job_script()
    assert str(info.value) == NO_TEMPLATE
    assert list(case_dir.iterdir()) == []


def test_job_directory_choice(skill, case_dir, env, assets, tmp_path):
    login_shell_function(env, "hostname", "echo nova")
    assert skill._ensure_hpc_job_script("") == str(case_dir / "myJob.sh")
    (tmp_path / "rel" / "jobs").mkdir(parents=True)
    env.chdir(tmp_path / "rel")
    assert skill._ensure_hpc_job_script(job_dir="./x/../jobs/") == str(
        tmp_path / "rel" / "jobs" / "myJob.sh")
    assert (tmp_path / "rel" / "jobs" / "myJob.sh").exists()


def test_job_directory_errors(skill, case_dir, env, assets, tmp_path):
    with pytest.raises(TypeError):
        kelvane_base.BaseSkill("w", "", {})._ensure_hpc_job_script()
    with pytest.raises(FileNotFoundError) as info:
        skill._ensure_hpc_job_script(str(tmp_path / "missing"))
    assert info.value.filename == str(tmp_path / "missing")
    login_shell_function(env, "hostname", "echo nova")
    (case_dir / "myJob.sh").mkdir()
    with pytest.raises(IsADirectoryError):
        skill._ensure_hpc_job_script()


def test_named_pipe_as_the_job_script_is_refused_after_the_template_is_read(case_dir, env):
    login_shell_function(env, "hostname", "echo nova")
    env.setenv("PYTHONPATH", str(SUPPORT_DIR))  # base_assets for the child
    os.mkfifo(case_dir / "myJob.sh")
    report = run_child("""
        import kelvane_base
        skill = kelvane_base.BaseSkill("wing", "", {})
        skill.bind_case_dir(sys.argv[1])
        print(json.dumps(outcome(skill._ensure_hpc_job_script)))
    """, case_dir, timeout=30)
    assert report == {"raised": "SpecialFileError",
                      "message": "`%s` is a named pipe" % (case_dir / "myJob.sh")}
    assert (case_dir / "myJob.sh").is_fifo()


def test_missing_asset_package_passes_the_import_error(skill, case_dir, env):
    env.delitem(sys.modules, "base_assets", raising=False)
    login_shell_function(env, "hostname", "echo nova")
    with pytest.raises(ModuleNotFoundError):
        skill._ensure_hpc_job_script()
    assert list(case_dir.iterdir()) == []


# Submission replies, from a stand-in sbatch -------------------------------------------------

@pytest.mark.parametrize("sbatch, outcome", [
    ("echo '  Submitted batch job 12 '; echo warn >&2", "Submitted batch job 12"),
    ("echo ' queued ' >&2", "queued"),
    ("echo '   '; echo text >&2", ""),
    ("echo out; echo ' sbatch: error: nope ' >&2; return 1", "HPC job submission failed: sbatch: error: nope"),
    ("echo ' from stdout '; echo '  ' >&2; return 2", "HPC job submission failed: from stdout"),
    ("return 1", "HPC job submission failed: "),
])
def test_submission_reply_and_failure_message(skill, case_dir, env, sbatch, outcome):
    (case_dir / "myJob.sh").write_text("#!/bin/bash\n")
    login_shell_function(env, "sbatch", '[ "$1" = myJob.sh ] || return 9; ' + sbatch)
    if outcome.startswith("HPC job submission failed"):
        with pytest.raises(RuntimeError) as info:
            skill._submit_hpc_job()
        assert str(info.value) == outcome
    else:
        assert skill._submit_hpc_job() == outcome


def test_submission_uses_the_skills_own_job_script_step(env, case_dir, tmp_path):
    calls = []

    class Custom(kelvane_base.BaseSkill):
        def _ensure_hpc_job_script(self, job_dir=None):
            calls.append(job_dir)
            raise RuntimeError("stop here")

    s = Custom("c", "", {})
    s.bind_case_dir(str(case_dir))
    env.chdir(tmp_path)
    with pytest.raises(RuntimeError, match="^stop here$"):
        s._submit_hpc_job("wing_01/")
    assert calls == [str(case_dir)]


SUBMISSION = """
import kelvane_base
skill = kelvane_base.BaseSkill("wing", "", {})
skill.bind_case_dir(sys.argv[1])
print(json.dumps(interrupted(skill._submit_hpc_job)))
"""


def test_waiting_for_sbatch_ends_at_ctrl_c(case_dir, env):
    (case_dir / "myJob.sh").write_text("#!/bin/bash\n")
    login_shell_function(env, "sbatch", "sleep 20")
    report = run_child(SUBMISSION, case_dir)
    assert (report["raised"], report["left"]) == ("KeyboardInterrupt", []), report
    assert report["latency"] < 0.5, report


# A real one-node Slurm cluster -------------------------------------------------------------

def load_support_module(name):
    spec = importlib.util.spec_from_file_location(name, SUPPORT_DIR / f"{name}.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


@pytest.fixture(scope="module")
def slurm(tmp_path_factory):
    cluster = load_support_module("slurm_cluster").SlurmCluster(tmp_path_factory.mktemp("slurm"))
    started = time.monotonic()
    cluster.start(timeout=30)
    cluster.startup_seconds = time.monotonic() - started
    print(f"\nSlurm test cluster up in {cluster.startup_seconds:.2f} s")
    yield cluster
    cluster.stop()


@pytest.fixture
def on_slurm(slurm, env, assets):
    for name, value in slurm.environment().items():
        env.setenv(name, value)
    return slurm


def job_id(reply):
    match = re.fullmatch(r"Submitted batch job (\d+)", reply)
    assert match, reply
    return match.group(1)


def wait_for_state(cluster, job, states=("COMPLETED",), timeout=30.0):
    deadline = time.monotonic() + timeout
    state = None
    while time.monotonic() < deadline:
        state = cluster.job_state(job)
        if state in states:
            return state
        time.sleep(0.2)
    return state


@pytest.mark.slow
def test_hpc_launch_submits_a_job_that_runs_the_phase_script(skill, case_dir, env, on_slurm):
    login_shell_function(env, "hostname", "echo login1.stampede3")
    (case_dir / MARKER).mkdir()
    reply = skill._execute_commands(['echo "ran in $SLURM_JOB_ID" > ran.txt'], run_mode="HPC")
    job = job_id(reply)
    assert wait_for_file(case_dir / "ran.txt", timeout=30)
    assert (case_dir / "ran.txt").read_text() == f"ran in {job}\n"
    assert wait_for_state(on_slurm, job) == "COMPLETED"
    assert (case_dir / "myJob.sh").read_text() == template_text("myJob_Stampede.sh")
    assert (case_dir / MARKER).is_dir()


@pytest.mark.slow
def test_staged_run_then_submission_runs_the_latest_script(skill, case_dir, env, on_slurm):
    login_shell_function(env, "hostname", "echo nova-login2")
    assert skill._execute_commands(["echo first > first.txt"], run_mode="HPC", submit=False) is None
    assert skill._review_pending_run("running")["status"] == "staged"
    assert not (case_dir / "myJob.sh").exists()
    reply = skill._execute_commands(["echo second > second.txt"], run_mode="hpc", submit=True)
    assert not (case_dir / MARKER).exists()
    assert skill._review_pending_run("on the queue")["note"] == "on the queue"
    assert wait_for_file(case_dir / "second.txt", timeout=30)
    assert wait_for_state(on_slurm, job_id(reply)) == "COMPLETED"
    assert not (case_dir / "first.txt").exists()
    assert (case_dir / "myJob.sh").read_text() == template_text("myJob_Nova.sh")


@pytest.mark.slow
def test_submission_from_another_job_directory(skill, case_dir, on_slurm, tmp_path):
    other = tmp_path / "other_case"
    other.mkdir()
    (other / "myJob.sh").write_text("#!/bin/bash\necho here > here.txt\n")
    job = job_id(skill._submit_hpc_job(job_dir=str(other)))
    assert wait_for_file(other / "here.txt", timeout=30)
    assert wait_for_state(on_slurm, job) == "COMPLETED"
    assert not (case_dir / "myJob.sh").exists()


def direct_sbatch_error(directory):
    """The standard error of sbatch itself for the job script in `directory`."""
    result = subprocess.run(["sbatch", "myJob.sh"], cwd=directory, capture_output=True,
                            text=True, timeout=60)
    assert result.returncode != 0
    return result.stderr.strip()


@pytest.mark.slow
def test_rejected_job_is_a_runtime_error_with_sbatch_text(skill, case_dir, on_slurm):
    (case_dir / "myJob.sh").write_text("#!/bin/bash\n#SBATCH --partition=nosuch\ntrue\n")
    expected = direct_sbatch_error(case_dir)
    assert "nosuch" in expected
    with pytest.raises(RuntimeError) as info:
        skill._submit_hpc_job()
    assert str(info.value) == "HPC job submission failed: " + expected


@pytest.mark.slow
def test_unreachable_controller_is_a_runtime_error(skill, case_dir, env, on_slurm, tmp_path):
    conf = (tmp_path / "dead.conf")
    text = open(on_slurm.conf, encoding="utf-8").read()
    conf.write_text(re.sub(r"(?m)^SlurmctldPort=\d+$", "SlurmctldPort=1", text))
    env.setenv("SLURM_CONF", str(conf))
    (case_dir / "myJob.sh").write_text("#!/bin/bash\ntrue\n")
    with pytest.raises(RuntimeError) as info:
        skill._execute_commands(["true"], run_mode="HPC")
    assert str(info.value).startswith(
        "HPC job submission failed: sbatch: error: Batch job submission failed: Unable to "
        "contact slurm controller")


# Box refinement on a real OpenFOAM case ----------------------------------------------------

FOAM_HEADER = "FoamFile { version 2.0; format ascii; class dictionary; object %s; }\n"
FOAM_CASE = {
    "system/controlDict": "application blockMesh; startFrom startTime; startTime 0; "
                          "stopAt endTime; endTime 1; deltaT 1; writeControl timeStep; "
                          "writeInterval 1; writeFormat ascii; writePrecision 6; "
                          "writeCompression off; timeFormat general; timePrecision 6; "
                          "runTimeModifiable false;\n",
    "system/fvSchemes": "ddtSchemes {} gradSchemes {} divSchemes {} laplacianSchemes {} "
                        "interpolationSchemes {} snGradSchemes {}\n",
    "system/fvSolution": "",
    "system/blockMeshDict": "convertToMeters 1;\n"
                            "vertices ((0 0 0) (1 0 0) (1 1 0) (0 1 0) (0 0 1) (1 0 1) (1 1 1) (0 1 1));\n"
                            "blocks (hex (0 1 2 3 4 5 6 7) (4 4 4) simpleGrading (1 1 1));\n"
                            "edges ();\nboundary (walls { type wall; faces ((0 3 2 1) (4 5 6 7) "
                            "(0 4 7 3) (2 6 5 1) (1 5 4 0) (3 7 6 2)); });\n",
    "system/topoSetDict": "actions\n(\n    {\n        name    c0;\n        type    cellSet;\n"
                          "        action  new;\n        source  boxToCell;\n"
                          "    box (9 9 9) (10 10 10);\n    }\n);\n",
    "system/refineMeshDict": "set c0;\ncoordinateSystem global;\n"
                             "globalCoeffs { tan1 (1 0 0); tan2 (0 1 0); }\n"
                             "directions (tan1 tan2 normal);\nuseHexTopology true;\n"
                             "geometricCut false;\nwriteMesh false;\n",
}


def cell_count(case):
    owner = (case / "constant" / "polyMesh" / "owner").read_text()
    return int(re.search(r"nCells:\s*(\d+)", owner).group(1))


@pytest.mark.slow
def test_box_refinement_commands_refine_a_real_mesh(skill, case_dir, env):
    env.setenv("WM_PROJECT_DIR", "/usr/share/openfoam")
    for name, body in FOAM_CASE.items():
        path = case_dir / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(FOAM_HEADER % path.name + body)
    (case_dir / "constant").mkdir()
    skill._execute_commands(["blockMesh > log_block.txt 2>&1"], run_mode="Direct",
                            detached=False)
    assert cell_count(case_dir) == 64
    commands = skill._build_box_local_refine_commands([[0, 0, 0], ["0.5", 0.5, 0.5]], False)
    skill._execute_commands(commands, run_mode="Direct", detached=False, phase="prepare")
    dictionary = (case_dir / "system" / "topoSetDict").read_text()
    assert "\n        box     (0 0 0) (0.5 0.5 0.5);\n" in dictionary
    assert "(9 9 9)" not in dictionary
    # The eight cells inside the box are each split into eight.
    assert cell_count(case_dir) == 64 - 8 + 8 * 8
    log = (case_dir / "log_mesh.txt").read_text()
    assert "topoSet" in log and "refineMesh" in log
