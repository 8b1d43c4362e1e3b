"""Cases that other processes and other file systems share: a call's temporaries stay while
their owner works, wherever it runs (another pid namespace, as in a container); the only
copy of a case's fields is never swept; and a 0/ that cannot be renamed (an overlay's lower
layer, a mount point) still takes the template, whole or not at all."""
import contextlib
import ctypes
import os
import pathlib
import select
import shutil
import struct
import subprocess
import sys

import pytest

import kelvane_base as kb
from child_runs import run_child
from foam_cases import make_files, template_case, tree


def hidden_names(root):
    return [p for p in pathlib.Path(root).rglob(".*")
            if p.name.startswith((".kelvane-", ".staging-"))]


def run_or_skip(argv, what):
    """Runs a root-only command (a mount, a new namespace); skips the test with its reason
    when the system refuses it."""
    done = subprocess.run(argv, capture_output=True, text=True)
    if done.returncode != 0:
        pytest.skip("%s refused: %s" % (what, done.stderr.strip() or done.returncode))


@contextlib.contextmanager
def mounted(argv, target):
    run_or_skip(argv + [str(target)], " ".join(argv[:3]))
    try:
        yield target
    finally:
        subprocess.run(["umount", str(target)], check=True)


def ended_pid():
    child = subprocess.Popen(["true"])
    child.wait()
    return child.pid


# ---------------------------------------------------------------- another pid namespace

COPY_IN_NAMESPACE = ("import sys, kelvane_base\n"
                     "kelvane_base.copy_solver_files(sys.argv[1], 'DASimpleFoam')")


def test_a_copy_in_another_pid_namespace_keeps_its_staging_while_this_process_writes(tmp_path):
    run_or_skip(["unshare", "--pid", "--fork", "--mount-proc", "true"], "a new pid namespace")
    case = template_case(tmp_path / "case")
    template = case / "options/DASimpleFoam/0"
    shutil.rmtree(template)
    template.mkdir()
    for i in range(20000):
        (template / ("f%05d" % i)).write_bytes(b"x" * 100)
    make_files(case, {"scenario1_0.vtk": "first", "scenario1_1.vtk": "last"})
    for attempt in range(3):
        # The child runs this test's own interpreter, so that it imports the same build.
        child = subprocess.Popen(["unshare", "--pid", "--fork", "--mount-proc", sys.executable,
                                  "-c", COPY_IN_NAMESPACE, str(case)],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        exports = 0
        try:
            while child.poll() is None:
                kb.export_optimization_structural_vtks(str(case))  # sweeps the case folder
                exports += 1
        finally:
            _, err = child.communicate(timeout=300)
        assert child.returncode == 0, "attempt %d: %s" % (attempt, err)
        assert exports > 0
        assert len(os.listdir(case / "0")) == 20000, "attempt %d" % attempt
        assert hidden_names(case) == []


COPIES_IN_NAMESPACE = ("import sys, kelvane_base\n"
                       "for _ in range(int(sys.argv[2])):\n"
                       "    kelvane_base.copy_solver_files(sys.argv[1], 'DASimpleFoam')")


def created_names(watch, timeout):
    """The names of the entries created in the folder that the inotify descriptor `watch`
    watches, read once something came or `timeout` seconds passed."""
    if not select.select([watch], [], [], timeout)[0]:
        return []
    data, names = os.read(watch, 65536), []
    while data:
        _, _, _, length = struct.unpack_from("iIII", data)
        names.append(data[16:16 + length].rstrip(b"\0").decode())
        data = data[16 + length:]
    return names


def test_a_staging_folder_swept_before_its_owner_opened_it_is_made_anew(tmp_path):
    """A sweep of this process runs the moment the copy in another pid namespace has made a
    temporary folder in the case. Both run on one processor, so that the sweep, woken by the
    creation, runs before the copy's next step (the open of the folder)."""
    run_or_skip(["unshare", "--pid", "--fork", "--mount-proc", "true"], "a new pid namespace")
    case = template_case(tmp_path / "case")
    make_files(case, {"scenario1_0.vtk": "first", "scenario1_1.vtk": "last"})
    libc = ctypes.CDLL(None, use_errno=True)
    watch = libc.inotify_init1(os.O_CLOEXEC)
    assert watch >= 0 and libc.inotify_add_watch(watch, bytes(case), 0x100) >= 0  # IN_CREATE
    processor = min(os.sched_getaffinity(0))
    affinity = os.sched_getaffinity(0)
    os.sched_setaffinity(0, {processor})
    try:
        child = subprocess.Popen(["taskset", "-c", str(processor), "unshare", "--pid", "--fork",
                                  "--mount-proc", sys.executable, "-c", COPIES_IN_NAMESPACE,
                                  str(case), "300"],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        sweeps = 0
        try:
            while child.poll() is None:
                if any(n.startswith(".kelvane-") for n in created_names(watch, 0.05)):
                    kb.export_optimization_structural_vtks(str(case))
                    sweeps += 1
        finally:
            _, err = child.communicate(timeout=300)
    finally:
        os.sched_setaffinity(0, affinity)
        os.close(watch)
    assert child.returncode == 0, err
    assert sweeps > 0
    assert tree(case / "0") == tree(case / "options/DASimpleFoam/0")
    assert hidden_names(case) == []

# ---------------------------------------------------------------- the only copy of the fields

def test_without_a_zero_folder_a_dead_calls_folder_of_fields_stays(tmp_path):
    case = template_case(tmp_path / "case")
    make_files(case, {"scenario1_0.vtk": "first", "scenario1_1.vtk": "last"})
    aside = case / (".kelvane-%d-1-0123456789ab" % ended_pid())
    (case / "0").rename(aside)  # a call killed between its renames left the case so
    before = tree(aside)
    kb.export_optimization_structural_vtks(str(case))
    assert tree(aside) == before and before["U"] == b"case U"
    # Once the case has its 0/ again, the dead call's folder is a leftover like any other.
    (case / "0").mkdir()
    kb.export_optimization_structural_vtks(str(case))
    assert not aside.exists()


# ---------------------------------------------------------------- a 0/ that cannot be renamed

def overlay_case(tmp_path):
    """The template case in an overlay's lower layer, reached through the merged folder."""
    for name in ("lower", "upper", "work", "merged"):
        (tmp_path / name).mkdir()
    template_case(tmp_path / "lower/case")
    return (["mount", "-t", "overlay", "overlay", "-o",
             "lowerdir=%s,upperdir=%s,workdir=%s" % (tmp_path / "lower", tmp_path / "upper",
                                                     tmp_path / "work")],
            tmp_path / "merged", lambda root: root / "case")


def tmpfs_zero_case(tmp_path):
    """The template case with a tmpfs mounted at its 0/, filled with the case's fields."""
    case = template_case(tmp_path / "case")
    shutil.move(case / "0", tmp_path / "fields")
    (case / "0").mkdir()

    def filled(zero):
        shutil.copytree(tmp_path / "fields", zero, dirs_exist_ok=True, symlinks=True)
        return case
    return ["mount", "-t", "tmpfs", "tmpfs"], case / "0", filled


@pytest.mark.parametrize("layout", [overlay_case, tmpfs_zero_case])
def test_a_zero_folder_that_cannot_be_renamed_takes_the_template(tmp_path, layout):
    argv, target, case_of = layout(tmp_path)
    with mounted(argv, target):
        case = case_of(target)
        template = case / "options/DASimpleFoam"
        expected = tree(case)
        expected = {k: v for k, v in expected.items() if not k.startswith("0/") and k != "0"}
        expected.update({"0/" + k: v for k, v in tree(template / "0").items()})
        expected.update({"system/b": b"tpl b", "system/d": b"tpl d"})
        kb.copy_solver_files(str(case), "DASimpleFoam")
        assert tree(case) == {"0": None, **expected}
        assert hidden_names(case) == []
        assert os.stat(case / "0/U").st_mtime_ns == 2_000_000_456
        assert (case / "0/inlet").stat().st_mode & 0o777 == 0o750


@pytest.mark.parametrize("layout", [overlay_case, tmpfs_zero_case])
@pytest.mark.parametrize("pipe", ["0/zz_pipe", "system/zz_pipe"])
def test_a_zero_folder_that_cannot_be_renamed_stays_when_the_template_fails(tmp_path, layout,
                                                                           pipe):
    argv, target, case_of = layout(tmp_path)
    with mounted(argv, target):
        case = case_of(target)
        os.mkfifo(case / "options/DASimpleFoam" / pipe)
        before = tree(case)
        with pytest.raises((shutil.Error, shutil.SpecialFileError)):
            kb.copy_solver_files(str(case), "DASimpleFoam")
        assert tree(case) == before and hidden_names(case) == []


# Sends the child SIGINT `delay` seconds after the refill of the case's 0/ has begun (its
# first temporary folder inside 0/ appeared), or, for the delay "committed", as soon as the
# template's system files are in place (its 0/ is then too), and reports what the call raised
# and when.
CTRL_C_IN_REFILL = """
import kelvane_base
case, delay = sys.argv[1], sys.argv[2]
zero = os.path.join(case, "0")
signalled = []
def fire():
    if delay == "committed":
        while not os.path.exists(os.path.join(case, "system", "d")):
            time.sleep(0.0002)
    else:
        while not any(n.startswith(".kelvane-") for n in os.listdir(zero)):
            time.sleep(0.0005)
        time.sleep(float(delay))
    signalled.append(time.monotonic())
    os.kill(os.getpid(), signal.SIGINT)
threading.Thread(target=fire, daemon=True).start()
report = outcome(lambda: kelvane_base.copy_solver_files(case, "DASimpleFoam"))
report["latency"] = time.monotonic() - signalled[0] if signalled else None
print(json.dumps(report))
"""


def many_fields(case, count, size=200):
    """Gives the case's 0/ and its template `count` files of `size` bytes each besides their
    own."""
    for i in range(count):
        (case / "0" / ("old%05d" % i)).write_bytes(b"o" * size)
        (case / "options/DASimpleFoam/0" / ("new%05d" % i)).write_bytes(b"n" * 200)


def ctrl_c_in_refill(tmp_path, layout, delay, count, size):
    """Runs a copy of the template into a case of `layout` whose 0/ holds `count` more files
    of `size` bytes, with Ctrl-C `delay` seconds into the refill; checks that the call either
    returned with the new case, or raised KeyboardInterrupt soon with the case as it was or
    wholly new."""
    argv, target, case_of = layout(tmp_path)
    if layout is overlay_case:
        many_fields(tmp_path / "lower/case", count, size)  # old fields in the lower layer
    with mounted(argv, target):
        case = case_of(target)
        if layout is tmpfs_zero_case:
            many_fields(case, count, size)
        before = tree(case)
        report = run_child(CTRL_C_IN_REFILL, case, delay, timeout=120)
        left = hidden_names(case)
        after = {k: v for k, v in tree(case).items()
                 if not any(part.startswith(".kelvane-") for part in k.split("/"))}
        # Whole trees of thousands of files are compared as one fact: a failure names the
        # outcome, not the contents.
        installed = {k[2:]: v for k, v in after.items() if k.startswith("0/")} == \
            tree(case / "options/DASimpleFoam/0")
        if report["raised"] is None:
            assert installed and left == [], "returned without the template in 0/ alone"
            return
        assert report["raised"] == "KeyboardInterrupt", report
        assert report["latency"] < 0.5, report
        if after == before and left == []:
            return  # as it was
        assert installed, "%s with the case changed in part" % report
        # Ctrl-C once the refill was committed: what is left of the old entries waits in one
        # temporary folder inside 0/, old entries only.
        assert [p.parent for p in left] in ([], [case / "0"]), report
        old = {k[2:]: v for k, v in before.items() if k.startswith("0/")}
        assert all(tree(p).items() <= old.items() for p in left), \
            "%s: the folder left holds new entries" % report


# A refill takes about two seconds over 5,000 entries of an overlay's lower layer (every one
# copied up as it moves aside), a fifth of a second over a tmpfs, and a seventh of a second
# where it copies four large fields up, each rename of which a signal interrupts (EINTR). The
# moments of Ctrl-C fall well within the refill, or once it is committed, while the old
# entries are removed (a second or more for 20,000 copied-up entries).
@pytest.mark.parametrize("layout, count, size, delay", [
    *[(overlay_case, 5000, 200, delay) for delay in (0.0, 0.05, 0.3, 0.8)],
    *[(tmpfs_zero_case, 5000, 200, delay) for delay in (0.0, 0.02, 0.05)],
    *[(overlay_case, 4, 48 << 20, delay) for delay in (0.0, 0.03, 0.06)],
    (overlay_case, 20000, 200, "committed"), (tmpfs_zero_case, 5000, 200, "committed"),
], ids=lambda value: getattr(value, "__name__", None))
def test_ctrl_c_in_a_refill_leaves_the_case_as_it_was_or_wholly_new(tmp_path, layout, count,
                                                                     size, delay):
    ctrl_c_in_refill(tmp_path, layout, delay, count, size)
