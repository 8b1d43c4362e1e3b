"""Case files change whole or not at all: solver templates and structural exports refuse
what they cannot finish before anything changes, stage everything under temporary names,
commit by renames, let Ctrl-C end a long copy, and remove what killed calls left behind."""
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

import pytest

import kelvane_base as kb
from child_runs import run_child
from foam_cases import template_case, tree


@pytest.fixture
def case(tmp_path):
    root = template_case(tmp_path / "case")
    for name in ("controlDict", "d0", "d1", "d2"):
        (root / "system" / name).write_text("case " + name)
        (root / "options/DASimpleFoam/system" / name).write_text("tpl " + name)
    return root


def hidden_names(root):
    return [p for p in pathlib.Path(root).rglob(".*")
            if p.name.startswith((".kelvane-", ".staging-"))]


# ---------------------------------------------------------------- all or nothing

def pipe_at(path):
    path.unlink()
    os.mkfifo(path)


def device_at(path):
    path.unlink()
    path.symlink_to("/dev/zero")


def folder_at(path):
    path.mkdir()


@pytest.mark.parametrize("where, make, error, message", [
    ("system/d1", pipe_at, shutil.SpecialFileError, "`{p}` is a named pipe"),
    ("options/DASimpleFoam/system/d1", pipe_at, shutil.SpecialFileError,
     "`{p}` is a named pipe"),
    ("options/DASimpleFoam/system/d1", device_at, shutil.SpecialFileError,
     "`{p}` is not a regular file"),
    ("options/DASimpleFoam/system/zz_dir", folder_at, IsADirectoryError, None),
    ("options/DASimpleFoam/0/U", device_at, shutil.SpecialFileError,
     "`{p}` is not a regular file"),
])
def test_a_target_or_template_file_that_cannot_be_taken_changes_nothing(case, where, make,
                                                                      error, message):
    make(case / where)
    before = tree(case)
    report = run_child("""
        import kelvane_base, resource
        resource.setrlimit(resource.RLIMIT_FSIZE, (64 << 20, 64 << 20))  # /dev/zero ends
        print(json.dumps(outcome(lambda: kelvane_base.copy_solver_files(sys.argv[1],
                                                                        "DASimpleFoam"))))
    """, case, timeout=30)
    assert report["raised"] == error.__name__
    if message:
        assert report["message"] == message.format(p=case / where)
    assert tree(case) == before


def test_a_device_in_a_template_sub_folder_is_one_failure_of_the_tree(case):
    (case / "options/DASimpleFoam/0/inlet/tty").symlink_to("/dev/tty")
    before = tree(case)
    with pytest.raises(shutil.Error) as raised:
        kb.copy_solver_files(str(case), "DASimpleFoam")
    tty = case / "options/DASimpleFoam/0/inlet/tty"
    assert raised.value.args[0] == [(str(tty), str(case / "0/inlet/tty"),
                                     "`%s` is not a regular file" % tty)]
    assert tree(case) == before


# As root the library sees no permission problem in a 0555 folder: the call then runs as an
# ordinary user that owns the case, in a folder that user may reach.
AS_ORDINARY_USER = """
import kelvane_base
if sys.argv[2] == "drop":
    os.setgid(65534)
    os.setuid(65534)
print(json.dumps(outcome(lambda: kelvane_base.copy_solver_files(sys.argv[1], "DASimpleFoam"))))
"""


@pytest.fixture
def user_case(case):
    """The case where an ordinary user owns and reaches it, and how the call runs."""
    if os.geteuid() != 0:
        yield case, "keep"
        return
    root = pathlib.Path(tempfile.mkdtemp(prefix="kelvane-user-"))
    root.chmod(0o755)
    moved = shutil.copytree(case, root / "case", symlinks=True)
    for path in [moved, *moved.rglob("*")]:
        os.lchown(path, 65534, 65534)
    yield moved, "drop"
    shutil.rmtree(root)


def test_a_read_only_zero_folder_leaves_the_case_as_it_was(user_case):
    case, run_as = user_case
    (case / "0").chmod(0o555)
    before = tree(case)
    try:
        report = run_child(AS_ORDINARY_USER, case, run_as, timeout=30)
    finally:
        (case / "0").chmod(0o755)
    assert report["raised"] == "PermissionError"
    assert report["message"] == "[Errno 13] Permission denied: '%s'" % (case / "0")
    assert tree(case) == before and hidden_names(case) == []


def test_an_immutable_file_in_zero_leaves_the_case_as_it_was(case):
    locked = case / "0/zz_locked"
    locked.write_text("locked")
    if subprocess.run(["chattr", "+i", str(locked)], capture_output=True).returncode != 0:
        pytest.skip("this file system or user cannot mark a file immutable")
    before = tree(case)
    try:
        report = run_child(AS_ORDINARY_USER, case, "keep", timeout=30)
    finally:
        subprocess.run(["chattr", "-i", str(locked)], capture_output=True)
    assert report == {"raised": "PermissionError",
                      "message": "[Errno 1] Operation not permitted: '%s'" % locked}
    assert tree(case) == before and hidden_names(case) == []


def test_the_structural_export_refuses_a_device_snapshot_before_writing(tmp_path):
    (tmp_path / "scenario1_0.vtk").write_text("first")
    (tmp_path / "structure_baseline.vtk").write_text("old baseline")
    (tmp_path / "scenario1_9.vtk").symlink_to("/dev/zero")
    report = run_child("""
        import kelvane_base, resource
        resource.setrlimit(resource.RLIMIT_FSIZE, (64 << 20, 64 << 20))
        print(json.dumps(outcome(
            lambda: kelvane_base.export_optimization_structural_vtks(sys.argv[1]))))
    """, tmp_path, timeout=30)
    assert report == {"raised": "SpecialFileError",
                      "message": "`%s` is not a regular file" % (tmp_path / "scenario1_9.vtk")}
    assert sorted(os.listdir(tmp_path)) == ["scenario1_0.vtk", "scenario1_9.vtk",
                                            "structure_baseline.vtk"]
    assert (tmp_path / "structure_baseline.vtk").read_text() == "old baseline"


# ---------------------------------------------------------------- Ctrl-C inside copies

# Sends the child SIGINT as soon as the call has begun to stage (a temporary name shows in
# the case), so that the signal lands inside a copy.
CTRL_C_WHILE_STAGING = """
import kelvane_base
case = sys.argv[1]
call = getattr(kelvane_base, sys.argv[2])
args = (case, "DASimpleFoam") if sys.argv[2] == "copy_solver_files" else (case,)
signalled = []
def fire():
    while not any(n.startswith(".kelvane-") for n in os.listdir(case)):
        time.sleep(0.001)
    signalled.append(time.monotonic())
    os.kill(os.getpid(), signal.SIGINT)
threading.Thread(target=fire, daemon=True).start()
report = outcome(lambda: call(*args))
report["latency"] = time.monotonic() - signalled[0] if signalled else None
print(json.dumps(report))
"""


def sizes_and_contents(root):
    """Every path under `root` with its content, or its size for a file over 1 MiB."""
    found = {}
    for p in sorted(pathlib.Path(root).rglob("*")):
        if p.is_dir():
            found[str(p.relative_to(root))] = None
        else:
            size = p.stat().st_size
            found[str(p.relative_to(root))] = size if size > (1 << 20) else p.read_bytes()
    return found


@pytest.mark.parametrize("call", ["copy_solver_files", "export_optimization_structural_vtks"])
def test_ctrl_c_ends_a_long_copy_with_nothing_changed(case, call):
    # 2 GiB files without data blocks: copying one writes zeros for about a second.
    names = ["options/DASimpleFoam/0/big", "scenario1_0.vtk", "scenario1_1.vtk"]
    for name in names:
        with open(case / name, "wb") as f:
            f.truncate(2 << 30)
    (case / "structure_baseline.vtk").write_text("old")
    before = sizes_and_contents(case)
    report = run_child(CTRL_C_WHILE_STAGING, case, call, timeout=60)
    assert report["raised"] == "KeyboardInterrupt"
    assert report["latency"] < 0.5
    assert sizes_and_contents(case) == before and hidden_names(case) == []


# Sends the child SIGINT `delay` seconds after the call has begun to stage.
CTRL_C_AFTER = """
import kelvane_base
case, delay = sys.argv[1], float(sys.argv[2])
def fire():
    while not any(n.startswith(".kelvane-") for n in os.listdir(case)):
        time.sleep(0.001)
    time.sleep(delay)
    os.kill(os.getpid(), signal.SIGINT)
threading.Thread(target=fire, daemon=True).start()
print(json.dumps(outcome(lambda: kelvane_base.copy_solver_files(case, "DASimpleFoam"))))
"""


@pytest.mark.parametrize("delay", [0.0, 0.05, 0.2])
def test_ctrl_c_in_a_copy_of_many_files_leaves_the_case_as_it_was_or_wholly_new(case, delay):
    # 256 files of 4 MiB without data blocks: a copy of a second or more, file after file.
    template = case / "options/DASimpleFoam/0"
    for i in range(256):
        with open(template / ("f%03d" % i), "wb") as f:
            f.truncate(4 << 20)
    before = sizes_and_contents(case)
    report = run_child(CTRL_C_AFTER, case, delay, timeout=120)
    after = sizes_and_contents(case)
    installed = {k[2:]: v for k, v in after.items() if k.startswith("0/")} == \
        sizes_and_contents(template)
    if report["raised"] is None:
        assert report == {"returned": "None", "raised": None}
        assert installed and hidden_names(case) == []
    elif not installed:
        assert report["raised"] == "KeyboardInterrupt"
        assert after == before and hidden_names(case) == []
    else:
        # Ctrl-C while the old 0/ went: what is left of it goes with the next call.
        assert report["raised"] == "KeyboardInterrupt"
        assert (case / "system/d0").read_text() == "tpl d0"
        kb.copy_solver_files(str(case), "DASimpleFoam")
        assert hidden_names(case) == []


# Sends the child SIGINT as soon as the template is in place (its system file d shows in the
# case's system/, after its 0/ took the place of the case's), while the old fields are
# removed. Reports what the call did and how long after the signal it ended, which fields 0/
# held then ("old", "new" or "mixed"), how many temporaries the call left beside 0/, and
# what a second call on the case in the same process did.
CTRL_C_ONCE_IN_PLACE = """
import kelvane_base
case = sys.argv[1]
zero = os.path.join(case, "0")
new_name = os.path.join(case, "system", "d")
old_names = set(os.listdir(zero))
new_names = set(os.listdir(os.path.join(case, "options/DASimpleFoam/0")))
signalled = []
def fire():
    while not os.path.exists(new_name):
        time.sleep(0.0002)
    signalled.append(time.monotonic())
    os.kill(os.getpid(), signal.SIGINT)
threading.Thread(target=fire, daemon=True).start()
report = outcome(lambda: kelvane_base.copy_solver_files(case, "DASimpleFoam"))
report["latency"] = time.monotonic() - signalled[0] if signalled else None
names = set(os.listdir(zero))
report["zero"] = "old" if names == old_names else "new" if names == new_names else "mixed"
with open(os.path.join(case, "system", "d0")) as f:
    report["system"] = f.read()
report["left"] = sum(name.startswith(".kelvane-") for name in os.listdir(case))
report["again"] = outcome(lambda: kelvane_base.copy_solver_files(case, "DASimpleFoam"))
print(json.dumps(report))
"""


def test_ctrl_c_while_the_old_zero_folder_goes_leaves_the_case_new(case):
    # 60,000 old fields: their removal takes a second or more, well past the signal.
    for i in range(60_000):
        with open(case / "0" / ("old%05d" % i), "wb") as f:
            f.write(b"o")
    report = run_child(CTRL_C_ONCE_IN_PLACE, case, timeout=120)
    # Ctrl-C ends the call soon with the case wholly new, what is left of the old fields under
    # a temporary name (or the call was done first); a later call removes what is left.
    outcome = (report["raised"], report["zero"], report["system"], report["left"])
    assert outcome in [("KeyboardInterrupt", "new", "tpl d0", 1), (None, "new", "tpl d0", 0)], \
        report
    assert report["latency"] < 0.5, report
    assert report["again"] == {"returned": "None", "raised": None}
    assert hidden_names(case) == []
    assert tree(case / "0") == tree(case / "options/DASimpleFoam/0")


# ---------------------------------------------------------------- killed calls

def test_what_a_killed_install_left_goes_with_the_next_call(case):
    with open(case / "options/DASimpleFoam/0/big", "wb") as f:
        f.truncate(2 << 30)  # a copy of about a second, long enough to be killed in
    child = subprocess.Popen([sys.executable, "-c",
                              "import sys, kelvane_base\n"
                              "kelvane_base.copy_solver_files(sys.argv[1], 'DASimpleFoam')",
                              str(case)])
    try:
        deadline = time.monotonic() + 20
        while not hidden_names(case) and time.monotonic() < deadline:
            time.sleep(0.001)
        assert hidden_names(case), "the call never began to stage"
    finally:
        child.kill()
        child.wait()
    assert hidden_names(case)  # what the killed call was building
    assert (case / "0/U").read_text() == "case U"
    kb.copy_solver_files(str(case), "dasimplefoam")
    assert hidden_names(case) == []
    assert (case / "0/U").read_text() == "lower U"
