"""Warm start from a finished case, with the real blockMesh, icoFoam and mapFields."""
import errno
import os
import pathlib
import re
import shutil
import subprocess
import sys
import threading
import time

import pytest

import kelvane_base
from child_runs import run_child
from foam_cases import foam_env, make_cavity, make_files, require_utilities, run_utility

RESULT_KEYS = ["initialize_from", "method", "src_time", "staged_fields"]

def first_ux_residual(case):
    """Runs icoFoam on `case` and returns the first initial residual of Ux."""
    log = case / "log_icoFoam.txt"
    run_utility(["icoFoam", "-case", str(case)], log=log)
    return float(re.search(r"Solving for Ux, Initial residual = ([^,]+),", log.read_text())[1])


@pytest.fixture(scope="module")
def foam(tmp_path_factory):
    """Finished 20x20 cavities (plain and compressed) and unstarted destination cases, made
    once; each test works on copies of the destinations."""
    require_utilities("blockMesh", "icoFoam", "mapFields")
    started = time.monotonic()
    root = tmp_path_factory.mktemp("foam")
    for name, cells, compressed, lid in [
            ("coarse", 20, False, "movingWall"), ("coarse_gz", 20, True, "movingWall"),
            ("same", 20, False, "movingWall"), ("same_gz", 20, True, "movingWall"),
            ("fine", 40, False, "movingWall"), ("fine_gz", 40, True, "movingWall"),
            ("other_patches", 40, False, "lid")]:
        make_cavity(root / name, cells, compressed, lid)
    for name in ("coarse", "coarse_gz"):
        run_utility(["icoFoam", "-case", str(root / name)], log=root / name / "log.txt")
    print("OpenFOAM fixture: %.2f s" % (time.monotonic() - started))
    return root


@pytest.fixture(autouse=True)
def openfoam_environment(monkeypatch):
    """mapFields, started by the library, inherits the OpenFOAM installation from here."""
    monkeypatch.setenv("WM_PROJECT_DIR", foam_env()["WM_PROJECT_DIR"])


@pytest.fixture
def work(foam, tmp_path):
    """A work directory holding the finished sources and fresh copies of the destinations."""
    for case in foam.iterdir():
        if case.name.startswith("coarse"):
            (tmp_path / case.name).symlink_to(case)
        else:
            shutil.copytree(case, tmp_path / case.name, symlinks=True)
    return tmp_path


def snapshot(folder):
    return {p.name: p.read_bytes() for p in sorted(pathlib.Path(folder).iterdir())}


@pytest.mark.slow
def test_same_mesh_copies_the_converged_fields_and_starts_warm(work):
    cold = first_ux_residual(shutil.copytree(work / "same", work / "cold"))
    result = kelvane_base.stage_warm_start_field("coarse", str(work), str(work / "same"))
    assert list(result) == RESULT_KEYS
    assert result == {"initialize_from": "coarse", "method": "copy", "src_time": "0.025",
                      "staged_fields": ["U", "p"]}
    for field in ("U", "p"):
        src, dst = work / "coarse/0.025" / field, work / "same/0" / field
        assert dst.read_bytes() == src.read_bytes()
        assert (dst.stat().st_mtime_ns, dst.stat().st_mode) == (src.stat().st_mtime_ns,
                                                               src.stat().st_mode)
    assert 'location    "0.025";' in (work / "same/0/U").read_text()
    assert cold == 1
    assert first_ux_residual(work / "same") < 0.1
    assert not (work / "same/log_mapfields.txt").exists()


@pytest.mark.slow
def test_compressed_fields_are_copied_under_their_own_names_and_read(work):
    assert (work / "coarse_gz/constant/polyMesh/points.gz").is_file()
    assert (work / "coarse_gz/0.025/U.gz").is_file()
    result = kelvane_base.stage_warm_start_field("coarse_gz", work, work / "same_gz")
    assert (result["method"], result["staged_fields"]) == ("copy", ["U", "p"])
    assert sorted(os.listdir(work / "same_gz/0")) == ["U.gz", "p.gz"]
    assert (work / "same_gz/0/U.gz").read_bytes() == (work / "coarse_gz/0.025/U.gz").read_bytes()
    assert first_ux_residual(work / "same_gz") < 0.1


@pytest.mark.slow
def test_other_mesh_is_mapped_and_runs(work):
    (work / "fine/0/p").unlink()  # -consistent creates fields that only the source holds
    result = kelvane_base.stage_warm_start_field(str(work / "coarse"), "/elsewhere",
                                                 pathlib.Path(work / "fine"))
    assert result == {"initialize_from": str(work / "coarse"), "method": "mapfields",
                      "src_time": "0.025", "staged_fields": ["U", "p"]}
    assert "nonuniform List<vector> \n1600" in (work / "fine/0/U").read_text()
    assert "interpolating U" in (work / "fine/log_mapfields.txt").read_text()
    first_ux_residual(work / "fine")


@pytest.mark.slow
def test_mapping_keeps_the_compressed_twin_and_lists_every_file(work):
    zero = work / "fine_gz/0"
    (zero / "extra").write_text("plain twin")
    (zero / "extra.gz").write_bytes(b"compressed twin")
    (zero / "sub").mkdir()
    result = kelvane_base.stage_warm_start_field("coarse_gz", work, work / "fine_gz")
    assert (result["method"], result["staged_fields"]) == ("mapfields", ["U", "extra", "p"])
    assert sorted(os.listdir(zero)) == ["U.gz", "extra.gz", "p.gz", "sub"]


@pytest.mark.slow
@pytest.mark.parametrize("case, rename", [
    ("other_patches", None),  # the boundary patch names differ
    ("fine", "fine with blank"),  # mapFields cannot take a blank in a case path
    ("fine", "fine'quote"),
])
def test_failed_mapping_raises_and_leaves_zero_untouched(work, case, rename):
    dst = work / case
    if rename:
        dst = dst.rename(work / rename)
    before = snapshot(dst / "0")
    with pytest.raises(RuntimeError) as raised:
        kelvane_base.stage_warm_start_field("coarse", work, dst)
    log = dst / "log_mapfields.txt"
    assert str(raised.value) == (
        "mapFields failed (exit 1); see %s. Mapping %s (time 0.025) -> %s. Check that mapFields"
        " is on PATH and the two meshes share boundary patch names." % (log, work / "coarse", dst))
    assert "fatal" in log.read_text().lower()  # the error, written to stderr, is in the log
    assert snapshot(dst / "0") == before


@pytest.mark.slow
def test_mapping_into_a_case_that_starts_from_its_latest_time(work):
    """mapFields writes into the destination's start time; the staging does not second-guess
    it: 0/ keeps its fields and is listed as it is."""
    control = work / "fine/system/controlDict"
    control.write_text(control.read_text().replace("startFrom startTime", "startFrom latestTime"))
    shutil.copytree(work / "fine/0", work / "fine/0.5")
    before = snapshot(work / "fine/0")
    result = kelvane_base.stage_warm_start_field("coarse", work, work / "fine")
    assert (result["method"], result["staged_fields"]) == ("mapfields", ["U", "p"])
    assert snapshot(work / "fine/0") == before
    assert "nonuniform List<vector>" in (work / "fine/0.5/U").read_text()


@pytest.mark.slow
def test_shell_characters_in_a_path_reach_mapfields_unchanged(work):
    dst = (work / "fine").rename(work / "fine;&$HOME")
    result = kelvane_base.stage_warm_start_field("coarse", work, dst)
    assert result["method"] == "mapfields"
    assert "nonuniform List<vector>" in (dst / "0/U").read_text()


# ---------------------------------------------------------------- hand-made cases

@pytest.fixture
def fake_mapfields(tmp_path, monkeypatch):
    """Puts a mapFields script with the given body first on PATH."""
    def install(body):
        bin_dir = tmp_path / "bin"
        bin_dir.mkdir(exist_ok=True)
        script = bin_dir / "mapFields"
        script.write_text("#!/bin/sh\n" + body + "\n")
        script.chmod(0o755)
        monkeypatch.setenv("PATH", "%s:%s" % (bin_dir, os.environ["PATH"]))
    return install


SAME_MESH = {"src/constant/polyMesh/points": "(0 0 0)", "dst/constant/polyMesh/points": "(1 1 1)"}


@pytest.mark.parametrize("folders, chosen", [
    (["0", "0.5", "2", "constant", "system"], "2"),
    (["1.0", "1"], None),  # equal values: the first listed wins, named as listed
    (["2e-3", "0.001"], "2e-3"),
    ([" 3 ", "2.5"], " 3 "),
    (["1_0", "9"], "1_0"),
    (["inf", "1e300"], "inf"),
])
def test_source_time_folder_is_the_largest_number_as_listed(tmp_path, folders, chosen):
    make_files(tmp_path, {"src/" + f: None for f in folders})
    make_files(tmp_path, dict(SAME_MESH, **{"src/5": "a file", "dst/0/U": "u"}))
    if chosen is None:
        chosen = [f for f in os.listdir(tmp_path / "src") if f in folders][0]
    result = kelvane_base.stage_warm_start_field("src", tmp_path, tmp_path / "dst")
    assert (result["method"], result["src_time"], result["staged_fields"]) == ("copy", chosen, [])


def test_copy_route_replaces_twins_and_leaves_the_rest(tmp_path):
    make_files(tmp_path, dict(SAME_MESH, **{
        "src/0.5/U.gz": "U gz", "src/0.5/p": "p new", "src/0.5/T": "source only",
        "dst/0/U": "U old", "dst/0/p.gz": "p old", "dst/0/nut": "nut old", "dst/0/sub": None,
        "dst/0/sub/U": "inner"}))
    (tmp_path / "src/0.5/U.gz").chmod(0o640)
    result = kelvane_base.stage_warm_start_field("src", tmp_path, tmp_path / "dst")
    assert result == {"initialize_from": "src", "method": "copy", "src_time": "0.5",
                      "staged_fields": ["U", "p"]}
    assert set(os.listdir(tmp_path / "dst/0")) == {"U.gz", "p", "nut", "sub"}
    assert (tmp_path / "dst/0/U.gz").read_text() == "U gz"
    assert (tmp_path / "dst/0/U.gz").stat().st_mode & 0o777 == 0o640
    assert (tmp_path / "dst/0/p").read_text() == "p new"
    assert (tmp_path / "dst/0/nut").read_text() == "nut old"
    assert (tmp_path / "dst/0/sub/U").read_text() == "inner"


def test_a_case_warm_starts_from_its_own_latest_time(tmp_path):
    make_files(tmp_path, {"case/constant/polyMesh/points": "(0 0 0)", "case/0/U": "initial",
                          "case/0/p.gz": "initial", "case/2/U.gz": "converged", "case/2/p": "p"})
    result = kelvane_base.stage_warm_start_field("case", tmp_path, tmp_path / "case")
    assert (result["method"], result["src_time"], result["staged_fields"]) == ("copy", "2",
                                                                               ["U", "p"])
    assert snapshot(tmp_path / "case/0") == {"U.gz": b"converged", "p": b"p"}
    assert snapshot(tmp_path / "case/2") == {"U.gz": b"converged", "p": b"p"}


def test_copy_route_stages_fields_whose_names_fill_the_length_limit(tmp_path):
    plain, compressed = "F" * 255, "G" * 252 + ".gz"  # 255 bytes: the longest name a folder takes
    make_files(tmp_path, dict(SAME_MESH, **{
        "src/1/" + plain: "new F", "src/1/" + compressed: "new G",
        "dst/0/" + plain: "old F", "dst/0/" + compressed: "old G"}))
    result = kelvane_base.stage_warm_start_field("src", tmp_path, tmp_path / "dst")
    assert result["staged_fields"] == [plain, "G" * 252]
    assert snapshot(tmp_path / "dst/0") == {plain: b"new F", compressed: b"new G"}


@pytest.mark.parametrize("points", [
    {"src/constant/polyMesh/points": "123", "dst/constant/polyMesh/points.gz": "123"},
    {"src/constant/polyMesh/points": "123", "dst/constant/polyMesh/points": "1234"},
    {"dst/constant/polyMesh/points": "123"},
])
def test_other_mesh_identity_takes_the_mapping_route(tmp_path, fake_mapfields, points):
    fake_mapfields('echo "$PWD|$*"; echo mapped >&2; echo field > 0/U.gz')
    make_files(tmp_path, dict(points, **{"src/1e-3": None, "dst/0/U": "old", "dst/0/k": "k"}))
    result = kelvane_base.stage_warm_start_field("src", tmp_path, tmp_path / "dst")
    assert result == {"initialize_from": "src", "method": "mapfields", "src_time": "1e-3",
                      "staged_fields": ["U", "k"]}
    assert (tmp_path / "dst/log_mapfields.txt").read_text() == "%s|%s -consistent -sourceTime" \
        " 1e-3\nmapped\n" % (tmp_path / "dst", tmp_path / "src")
    assert sorted(os.listdir(tmp_path / "dst/0")) == ["U.gz", "k"]


@pytest.mark.parametrize("arguments, message", [
    (("missing", "{w}", "{w}/dst"),
     "initialize_from case was not found: missing. Run that source case first."),
    (("only_zero", "{w}", "{w}/missing"),
     "initialize_from case `only_zero` has no reconstructed converged field yet. Finish that case"
     " (so its converged time folder exists) before warm-starting from it."),
    (("src", "{w}", "{w}/no_zero/./"), "Destination case has no `0/` initial-field folder:"
     " {w}/no_zero/0"),
])
def test_checks_fail_in_order_before_anything_is_touched(tmp_path, arguments, message):
    make_files(tmp_path, {"only_zero/0": None, "only_zero/constant": None, "src/1": None,
                          "no_zero/constant": None, "dst/0/U": "u"})
    before = sorted(str(p) for p in tmp_path.rglob("*"))
    with pytest.raises(ValueError) as raised:
        kelvane_base.stage_warm_start_field(*(a.format(w=tmp_path) for a in arguments))
    assert str(raised.value) == message.format(w=tmp_path)
    assert sorted(str(p) for p in tmp_path.rglob("*")) == before


def test_arguments_go_through_str(tmp_path, monkeypatch):
    make_files(tmp_path, dict(SAME_MESH, **{"src/2": None, "dst/0/U": "u"}))
    monkeypatch.chdir(tmp_path / "dst")
    result = kelvane_base.stage_warm_start_field(pathlib.Path("src"), tmp_path, ".")
    assert result["initialize_from"] == "src" and result["method"] == "copy"
    # An empty source names the work directory itself; None becomes the text "None".
    with pytest.raises(ValueError, match="initialize_from case `` has no reconstructed"):
        kelvane_base.stage_warm_start_field("", tmp_path / "dst/0", tmp_path / "dst")
    with pytest.raises(ValueError, match="^initialize_from case was not found: None. Run"):
        kelvane_base.stage_warm_start_field(None, None, None)


def test_mapfields_exit_status_and_signal(tmp_path, fake_mapfields):
    make_files(tmp_path, {"src/1": None, "dst/0/U": "u", "dst/0/U.gz": "z"})
    for body, status in [("exit 3", 3), ("kill -KILL $$", -9)]:
        fake_mapfields(body)
        with pytest.raises(RuntimeError, match=r"^mapFields failed \(exit %d\); see %s\. " % (
                status, re.escape(str(tmp_path / "dst/log_mapfields.txt")))):
            kelvane_base.stage_warm_start_field("src", tmp_path, tmp_path / "dst")
    # A failed mapping removes no twin.
    assert snapshot(tmp_path / "dst/0") == {"U": b"u", "U.gz": b"z"}


def test_mapfields_not_on_path(tmp_path, monkeypatch):
    make_files(tmp_path, {"src/1": None, "dst/0/U": "u", "dst/0/U.gz": "z",
                          "dst/log_mapfields.txt": "old log"})
    monkeypatch.setenv("PATH", str(tmp_path / "empty_bin"))
    with pytest.raises(FileNotFoundError) as raised:
        kelvane_base.stage_warm_start_field("src", tmp_path, tmp_path / "dst")
    assert (raised.value.errno, raised.value.filename) == (errno.ENOENT, "mapFields")
    assert (tmp_path / "dst/log_mapfields.txt").read_text() == ""
    assert sorted(os.listdir(tmp_path / "dst/0")) == ["U", "U.gz"]


def test_waiting_for_mapfields_releases_the_gil(tmp_path, fake_mapfields):
    fake_mapfields("sleep 0.5")
    make_files(tmp_path, {"src/1": None, "dst/0/U": "u"})
    ticks = []
    stop = threading.Event()
    thread = threading.Thread(target=lambda: [ticks.append(1) or time.sleep(0.01)
                                              for _ in iter(lambda: stop.is_set(), True)])
    thread.start()
    kelvane_base.stage_warm_start_field("src", tmp_path, tmp_path / "dst")
    stop.set()
    thread.join()
    assert len(ticks) > 10


MAPPING = """
import kelvane_base
work = sys.argv[1]
call = lambda: kelvane_base.stage_warm_start_field("src", work, os.path.join(work, "dst"))
print(json.dumps(interrupted(call)))
"""


def test_waiting_for_mapfields_ends_at_ctrl_c(tmp_path, fake_mapfields):
    fake_mapfields("sleep 20")
    make_files(tmp_path, {"src/1": None, "dst/0/U": "u"})
    report = run_child(MAPPING, tmp_path)
    assert (report["raised"], report["left"]) == ("KeyboardInterrupt", []), report
    assert report["latency"] < 0.5, report
    assert snapshot(tmp_path / "dst/0") == {"U": b"u"}


def test_named_pipe_as_mapping_log_is_refused(tmp_path, fake_mapfields):
    fake_mapfields("echo started > started.txt")
    make_files(tmp_path, {"src/1": None, "dst/0/U": "u"})
    os.mkfifo(tmp_path / "dst/log_mapfields.txt")
    report = run_child("""
        import kelvane_base
        work = sys.argv[1]
        print(json.dumps(outcome(lambda: kelvane_base.stage_warm_start_field(
            "src", work, os.path.join(work, "dst")))))
    """, tmp_path, timeout=30)
    assert report == {"raised": "SpecialFileError",
                      "message": "`%s` is a named pipe" % (tmp_path / "dst/log_mapfields.txt")}
    assert (tmp_path / "dst/log_mapfields.txt").is_fifo()
    assert not (tmp_path / "dst/started.txt").exists()  # mapFields never started


FILE_SIZE_LIMITED = """
import resource, sys, kelvane_base
resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 20, 1 << 20))
try:
    kelvane_base.stage_warm_start_field("src", sys.argv[1], sys.argv[2])
except OSError as e:
    print(e.errno, e.filename)
"""


def test_failed_copy_leaves_the_field_whole(tmp_path):
    make_files(tmp_path, dict(SAME_MESH, **{
        "src/1/T": "new T", "src/1/U": b"u" * 3_000_000,
        "dst/0/T": "old T", "dst/0/U": b"o" * 1_000_000, "dst/0/U.gz": "old twin"}))
    out = subprocess.run([sys.executable, "-c", FILE_SIZE_LIMITED, str(tmp_path),
                          str(tmp_path / "dst")], capture_output=True, text=True, check=True)
    assert out.stdout == "%d %s\n" % (errno.EFBIG, tmp_path / "dst/0/U")
    assert sorted(os.listdir(tmp_path / "dst/0")) == ["T", "U", "U.gz"]
    assert (tmp_path / "dst/0/U").read_bytes() == b"o" * 1_000_000
    assert (tmp_path / "dst/0/U.gz").read_text() == "old twin"
    assert (tmp_path / "dst/0/T").read_text() == "new T"  # staged before the failure
