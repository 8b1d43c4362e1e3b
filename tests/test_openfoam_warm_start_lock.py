"""Warm starts that run at once, leftovers of killed calls, and mapFields into a case whose
time 0 is not named 0: what the staging guarantees beyond a single undisturbed call."""
import fcntl
import os
import subprocess
import sys

import pytest

import kelvane_base as kb
from child_runs import run_child
from foam_cases import foam_env, make_cavity, make_files, require_utilities, run_utility

SAME_MESH = {"constant/polyMesh/points": "(0 0 0)"}
FIELDS = ["f%02d" % i for i in range(20)]


def start_time(pid):
    with open("/proc/%d/stat" % pid) as f:
        return f.read().rsplit(")", 1)[1].split()[19]


@pytest.fixture(scope="module")
def owners():
    """Temporary names of an ended process, of a reused process id and of a running one."""
    ended = subprocess.Popen(["true"])
    ended_start = start_time(ended.pid)
    ended.wait()
    running = subprocess.Popen(["sleep", "60"])
    yield {"ended": ".kelvane-%d-%s-0123456789ab" % (ended.pid, ended_start),
           "reused": ".kelvane-%d-1%s-0123456789ab" % (running.pid, start_time(running.pid)),
           "running": ".kelvane-%d-%s-0123456789ab" % (running.pid, start_time(running.pid))}
    running.kill()
    running.wait()


def plant(folder, owners):
    """Leaves in `folder` what calls of those processes would have left: a file and a folder."""
    for who, name in owners.items():
        (folder / name).write_text(who)
        (folder / (name[:-1] + "c")).mkdir()
        (folder / (name[:-1] + "c") / "U").write_text(who)


def left(folder):
    return sorted(n for n in os.listdir(folder) if n.startswith((".kelvane-", ".staging-")))


def running_only(owners):
    return sorted([owners["running"], owners["running"][:-1] + "c"])


def expected_left(folder, owners):
    """What a sweep of `folder` leaves of the planted names: the running process's, and every
    folder where `folder` has no 0 entry (there a temporary folder may hold a case's only
    copy of its fields, as after a call killed while it exchanged or refilled 0/)."""
    if (folder / "0").exists():
        return running_only(owners)
    return sorted([owners["running"], *(name[:-1] + "c" for name in owners.values())])


# ---------------------------------------------------------------- leftovers of killed calls

def template_call(root):
    make_files(root, {"case/0/U": "u", "case/system/d": "d", "case/options/S/0/U": "new u",
                      "case/options/S/system/d": "new d"})
    return (lambda: kb.copy_solver_files(str(root / "case"), "S"),
            ["case", "case/system"])


def warm_start_call(root):
    make_files(root, {"src/1/U": "u1", **{"src/" + k: v for k, v in SAME_MESH.items()},
                      "dst/0/U": "u0", **{"dst/" + k: v for k, v in SAME_MESH.items()}})
    return lambda: kb.stage_warm_start_field("src", root, root / "dst"), ["dst/0"]


def structural_call(root):
    make_files(root, {"scenario1_0.vtk": "a", "scenario1_1.vtk": "b"})
    return lambda: kb.export_optimization_structural_vtks(root), [""]


def turbulence_call(root):
    make_files(root, {"constant/turbulenceProperties": "RASModel x;\n"})
    return lambda: kb.write_turbulence_model(root, "k"), ["constant"]


def audit_call(root, monkeypatch):
    monkeypatch.setenv("KELVANE_WORKFLOW_FILE", str(root / "audit/agent_workflow.json"))
    (root / "audit").mkdir()
    (root / "case").mkdir()
    skill = kb.BaseSkill("w", "A skill.", {})
    skill.bind_case_dir(str(root / "case"))
    return lambda: skill._append_workflow_commands("run", "a.sh"), ["audit"]


@pytest.mark.parametrize("make_call", [template_call, warm_start_call, structural_call,
                                       turbulence_call, audit_call])
def test_leftovers_of_ended_processes_go_and_a_running_ones_stay(tmp_path, owners, make_call,
                                                                 monkeypatch):
    arguments = (tmp_path, monkeypatch) if make_call is audit_call else (tmp_path,)
    call, folders = make_call(*arguments)
    for folder in folders:
        plant(tmp_path / folder, owners)
    call()
    for folder in folders:
        assert left(tmp_path / folder) == expected_left(tmp_path / folder, owners), folder


def test_mapped_fields_never_list_temporary_files(tmp_path, owners, monkeypatch):
    make_files(tmp_path, {"src/1/U": "u", "dst/0/U": "u0", "dst/0/p": "p0",
                          "dst/0/.staging-deadbeef0000": "earlier form, owner unknown"})
    plant(tmp_path / "dst/0", owners)
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    (bin_dir / "mapFields").write_text("#!/bin/sh\nexit 0\n")
    (bin_dir / "mapFields").chmod(0o755)
    monkeypatch.setenv("PATH", "%s:%s" % (bin_dir, os.environ["PATH"]))
    result = kb.stage_warm_start_field("src", tmp_path, tmp_path / "dst")
    assert result["staged_fields"] == ["U", "p"]
    assert left(tmp_path / "dst/0") == sorted([".staging-deadbeef0000",
                                               *expected_left(tmp_path / "dst/0", owners)])


# ---------------------------------------------------------------- two stagings at once

def test_a_staging_waits_for_the_lock_on_zero_and_ctrl_c_ends_the_wait(tmp_path):
    make_files(tmp_path, {"src/1/U": "u1", "dst/0/U": "u0",
                          **{p + k: v for k, v in SAME_MESH.items() for p in ("src/", "dst/")}})
    holder = os.open(tmp_path / "dst/0", os.O_RDONLY | os.O_DIRECTORY)
    fcntl.flock(holder, fcntl.LOCK_EX)
    try:
        report = run_child("""
            import kelvane_base
            started = time.monotonic()
            report = interrupted(lambda: kelvane_base.stage_warm_start_field(
                "src", sys.argv[1], sys.argv[1] + "/dst"), wait_for=None, delay=0.5)
            report["waited"] = time.monotonic() - started
            print(json.dumps(report))
        """, tmp_path, timeout=30)
    finally:
        os.close(holder)
    assert report["raised"] == "KeyboardInterrupt" and report["latency"] < 0.5
    assert report["waited"] >= 0.5
    assert (tmp_path / "dst/0/U").read_text() == "u0"
    assert kb.stage_warm_start_field("src", tmp_path, tmp_path / "dst")["staged_fields"] == ["U"]


STAGE_ROUNDS = """
import sys, kelvane_base
for _ in range(int(sys.argv[3])):
    kelvane_base.stage_warm_start_field(sys.argv[1], sys.argv[2], sys.argv[2] + "/dst")
"""


def test_two_processes_staging_twins_into_one_case_lose_no_field(tmp_path):
    files = {"dst/0/%s" % f: "initial" for f in FIELDS}
    for f in FIELDS:
        files["plain/1/" + f] = "plain"
        files["packed/1/%s.gz" % f] = "packed"
    for case in ("dst", "plain", "packed"):
        files.update({case + "/" + k: v for k, v in SAME_MESH.items()})
    make_files(tmp_path, files)
    children = [subprocess.Popen([sys.executable, "-c", STAGE_ROUNDS, source, str(tmp_path),
                                  "150"], stderr=subprocess.PIPE, text=True)
                for source in ("plain", "packed")]
    errors = [child.communicate(timeout=60)[1] for child in children]
    assert [child.returncode for child in children] == [0, 0], errors
    names = os.listdir(tmp_path / "dst/0")
    assert sorted(n.removesuffix(".gz") for n in names) == FIELDS  # each field once


# ---------------------------------------------------------------- time 0 named 0.0000

@pytest.mark.slow
def test_mapfields_into_a_fixed_format_start_time_stages_into_zero(tmp_path, monkeypatch):
    require_utilities("blockMesh", "icoFoam", "mapFields")
    monkeypatch.setenv("WM_PROJECT_DIR", foam_env()["WM_PROJECT_DIR"])
    make_cavity(tmp_path / "coarse", 10)
    run_utility(["icoFoam", "-case", str(tmp_path / "coarse")], log=tmp_path / "coarse/log")
    make_cavity(tmp_path / "fine", 16)
    control = tmp_path / "fine/system/controlDict"
    control.write_text(control.read_text().replace(
        "timeFormat general; timePrecision 6;", "timeFormat fixed; timePrecision 4;"))
    result = kb.stage_warm_start_field("coarse", tmp_path, tmp_path / "fine")
    assert (result["method"], result["staged_fields"]) == ("mapfields", ["U", "p"])
    assert not (tmp_path / "fine/0.0000").exists()
    assert "nonuniform List<vector>" in (tmp_path / "fine/0/U").read_text()
    assert "nonuniform List<scalar>" in (tmp_path / "fine/0/p").read_text()
