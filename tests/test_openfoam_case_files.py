"""Solver template installation and the turbulence model entry, on case folders."""
import json
import os
import pathlib
import shutil
import subprocess
import sys

import pytest

import kelvane_base as kb
from child_runs import run_child
from foam_cases import template_case, tree

ENTRY = "    RASModel             "


@pytest.fixture
def case(tmp_path):
    """A case with its own 0/ and system/ and the template set options/DASimpleFoam."""
    return template_case(tmp_path / "case")


@pytest.mark.parametrize("name, folder", [
    ("DASimpleFoam", "DASimpleFoam"), (" \tDASimpleFoam\n", "DASimpleFoam"),
    ("dasimplefoam", "dasimplefoam"),
])
def test_template_set_replaces_zero_and_updates_system(case, name, folder):
    keep = {k: v for k, v in tree(case).items() if k.startswith(("constant", "options"))}
    assert kb.copy_solver_files(str(case), name) is None
    tpl = case / "options" / folder
    assert sorted(os.listdir(case / "0")) == sorted(os.listdir(tpl / "0"))
    assert tree(case / "0") == tree(tpl / "0")
    assert (case / "system/b").read_bytes() == (tpl / "system/b").read_bytes()
    assert [(case / "system" / n).read_text() for n in "ac"] == ["case a", "case c"]
    assert {k: v for k, v in tree(case).items() if k.startswith(("constant", "options"))} == keep
    for entry in os.listdir(tpl / "0"):  # files and the folder alike
        src, dst = os.stat(tpl / "0" / entry), os.stat(case / "0" / entry)
        assert (dst.st_mode, dst.st_mtime_ns) == (src.st_mode, src.st_mtime_ns)


def test_second_call_gives_the_same_content_and_links_are_not_followed(case, tmp_path):
    outside = tmp_path / "outside.txt"
    outside.write_text("keep me")
    (case / "0/link").symlink_to(outside)
    (case / "0/broken").symlink_to(tmp_path / "gone")
    kb.copy_solver_files(str(case), "DASimpleFoam")
    first = tree(case)
    kb.copy_solver_files(str(case), "DASimpleFoam")
    assert tree(case) == first
    assert outside.read_text() == "keep me"
    assert not os.path.lexists(case / "0/link") and not os.path.lexists(case / "0/broken")


def test_a_link_to_a_folder_in_zero_is_refused(case, tmp_path):
    (tmp_path / "elsewhere").mkdir()
    (tmp_path / "elsewhere/f").write_text("f")
    (case / "0/zz_link").symlink_to(tmp_path / "elsewhere")
    before = tree(case)
    with pytest.raises(OSError) as raised:
        kb.copy_solver_files(str(case), "DASimpleFoam")
    assert raised.value.filename == str(case / "0/zz_link")
    assert (tmp_path / "elsewhere/f").read_text() == "f"
    assert os.path.islink(case / "0/zz_link")
    assert tree(case) == before  # nothing removed before the link was met


@pytest.mark.parametrize("case_dir, name, error, message", [
    ("{c}", " \u2003 ", ValueError, "solver_name must be a non-empty string."),
    ("{c}", "", ValueError, "solver_name must be a non-empty string."),
    ("{c}", "..", ValueError, "solver_name must be a single directory name, not `..`."),
    ("{c}", " . ", ValueError, "solver_name must be a single directory name, not `.`."),
    ("{c}", "a/b", ValueError, "solver_name must be a single directory name, not `a/b`."),
    (None, "..", ValueError, "solver_name must be a single directory name, not `..`."),
    (None, "DASimpleFoam", TypeError, "expected str, bytes or os.PathLike object, not NoneType"),
    (12, "DASimpleFoam", TypeError,
     "Argument 'case_dir' has incorrect type (expected str, got int)"),
    (pathlib.Path("."), "DASimpleFoam", TypeError,
     "Argument 'case_dir' has incorrect type (expected str, got PosixPath)"),
    ("{c}", None, FileNotFoundError, "Solver options directory was not found: {c}/options/None"),
    ("{c}", 12, FileNotFoundError, "Solver options directory was not found: {c}/options/12"),
    ("{c}", "options", FileNotFoundError,
     "Solver options directory was not found: {c}/options/options"),
])
def test_bad_arguments_touch_nothing(case, case_dir, name, error, message):
    before = tree(case)
    case_dir = case_dir.format(c=case) if isinstance(case_dir, str) else case_dir
    with pytest.raises(error) as raised:
        kb.copy_solver_files(case_dir, name)
    assert type(raised.value) is error and str(raised.value) == message.format(c=case)
    assert tree(case) == before


@pytest.mark.parametrize("missing", ["0", "system"])
def test_incomplete_template_changes_nothing(case, missing):
    shutil.rmtree(case / "options/DASimpleFoam" / missing)
    before = tree(case)
    with pytest.raises(FileNotFoundError) as raised:
        kb.copy_solver_files(str(case), "DASimpleFoam")
    assert raised.value.filename == str(case / "options/DASimpleFoam" / missing)
    assert tree(case) == before


def test_an_empty_template_zero_empties_the_case_zero(case):
    shutil.rmtree(case / "options/DASimpleFoam/0")
    (case / "options/DASimpleFoam/0").mkdir()
    kb.copy_solver_files(str(case), "DASimpleFoam")
    assert os.listdir(case / "0") == []
    assert (case / "system/b").read_text() == "tpl b"


def test_a_system_folder_of_the_entrys_name_receives_the_file(case):
    (case / "system/b").unlink()
    (case / "system/b").mkdir()
    kb.copy_solver_files(str(case), "DASimpleFoam")
    assert (case / "system/b/b").read_text() == "tpl b"


def test_failing_entries_of_a_tree_copy_are_raised_together(case):
    inlet = case / "options/DASimpleFoam/0/inlet"
    (inlet / "broken1").symlink_to(case / "gone1")
    (inlet / "zz_after").write_text("after")
    (inlet / "broken2").symlink_to(case / "gone2")
    before = tree(case)
    with pytest.raises(shutil.Error) as raised:
        kb.copy_solver_files(str(case), "DASimpleFoam")
    assert isinstance(raised.value, OSError)
    failures = sorted(raised.value.args[0])
    assert [f[:2] for f in failures] == [(str(inlet / n), str(case / "0/inlet" / n))
                                         for n in ("broken1", "broken2")]
    assert all("No such file or directory" in f[2] for f in failures)
    assert tree(case) == before  # the half-built 0 is gone, the case's own untouched


@pytest.mark.parametrize("pipe, in_tree", [
    ("options/DASimpleFoam/0/inlet/pipe", True),
    ("options/DASimpleFoam/system/pipe", False),
    ("system/b", False),  # the case's own file that the template's b would replace
])
def test_named_pipes_are_refused_without_waiting_for_a_writer(case, pipe, in_tree):
    path = case / pipe
    if path.exists():
        path.unlink()
    os.mkfifo(path)
    message = "`%s` is a named pipe" % path
    if in_tree:
        before = tree(case)
        with pytest.raises(shutil.Error) as raised:
            kb.copy_solver_files(str(case), "DASimpleFoam")
        assert raised.value.args[0] == [(str(path), str(case / "0/inlet/pipe"), message)]
        assert tree(case) == before
    else:
        with pytest.raises(shutil.SpecialFileError) as raised:
            kb.copy_solver_files(str(case), "DASimpleFoam")
        assert str(raised.value) == message


def test_a_named_pipe_in_the_template_zero_leaves_the_case_as_it_was(case):
    os.mkfifo(case / "options/DASimpleFoam/0/pipe")
    (case / "0").chmod(0o750)
    before, names = tree(case), sorted(os.listdir(case))
    with pytest.raises(shutil.SpecialFileError) as raised:
        kb.copy_solver_files(str(case), "DASimpleFoam")
    assert str(raised.value) == "`%s` is a named pipe" % (case / "options/DASimpleFoam/0/pipe")
    assert tree(case) == before and sorted(os.listdir(case)) == names
    assert (case / "0").stat().st_mode & 0o7777 == 0o750


def test_the_new_zero_keeps_the_folder_mode_and_leaves_nothing_beside_it(case):
    (case / "0").chmod(0o2750)
    names = sorted(os.listdir(case))
    kb.copy_solver_files(str(case), "DASimpleFoam")
    assert (case / "0").stat().st_mode & 0o7777 == 0o2750
    assert sorted(os.listdir(case)) == names
    assert tree(case / "0") == tree(case / "options/DASimpleFoam/0")


def test_a_zero_reached_through_a_link_stays_a_link(case, tmp_path):
    store = tmp_path / "store"
    store.mkdir()
    shutil.move(case / "0", store / "fields")
    (case / "0").symlink_to("../store/fields")
    kb.copy_solver_files(str(case), "DASimpleFoam")
    assert os.readlink(case / "0") == "../store/fields"
    assert tree(store / "fields") == tree(case / "options/DASimpleFoam/0")
    assert os.listdir(store) == ["fields"]
    assert not [n for n in os.listdir(case) if n.startswith(".")]


FULL_DISK = """
import json, resource, signal, sys, kelvane_base
ignored = signal.getsignal(signal.SIGXFSZ) == signal.SIG_IGN  # the host's own setting
resource.setrlimit(resource.RLIMIT_FSIZE, (64 * 1024, 64 * 1024))
try:
    kelvane_base.copy_solver_files(sys.argv[1], "DASimpleFoam")
    outcome = None
except OSError as e:  # shutil.Error for a sub-folder: its failures in place of an errno
    outcome = e.errno or str(e)
print(json.dumps([ignored, outcome]))
"""


@pytest.mark.parametrize("big", ["0/U", "0/inlet/profile", "system/controlDict", "system/d1"])
def test_a_full_disk_leaves_the_case_as_it_was(case, big):
    template = case / "options/DASimpleFoam"
    for name in ("controlDict", "d0", "d1", "d2"):
        (case / "system" / name).write_text("case " + name)
        (template / "system" / name).write_text("tpl " + name)
    (template / big).write_bytes(b"// big\n" * (140 * 1000 // 8))
    before = tree(case)
    out = subprocess.run([sys.executable, "-c", FULL_DISK, str(case)],
                         capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    ignored, outcome = json.loads(out.stdout)
    assert ignored  # the host ignores SIGXFSZ, so the call sees EFBIG and goes on
    assert outcome == 27 or "[Errno 27] File too large: '%s'" % (case / big) in outcome
    assert tree(case) == before  # nothing new, nothing half-built, no temporary name


# ---------------------------------------------------------------- turbulence model

@pytest.fixture
def properties(tmp_path):
    path = tmp_path / "constant/turbulenceProperties"
    path.parent.mkdir()

    def write(content):
        path.write_bytes(content.encode() if isinstance(content, str) else content)
        return path
    return write


@pytest.mark.parametrize("before, model, after", [
    ("RAS\n{\n    RASModel SpalartAllmaras;\n}\n", "kOmegaSST",
     "RAS\n{\n" + ENTRY + "kOmegaSST;\n}\n"),
    ("\tRASModel\tSpalartAllmaras; // old\n", "kOmegaSST", ENTRY + "kOmegaSST;\n"),
    ("RASModel;\nRASModel kEpsilon;", "SpalartAllmaras",
     ENTRY + "SpalartAllmaras;\n" + ENTRY + "SpalartAllmaras;\n"),
    ("// RASModel kEpsilon;\nRASModelCoeffs { }\nrasModel x;\n", "k",
     "// RASModel kEpsilon;\nRASModelCoeffs { }\nrasModel x;\n"),
    ("/*\n RASModel inside a comment\n*/\n", "k", "/*\n" + ENTRY + "k;\n*/\n"),
    ("a\r\nRASModel x;\r\nb\rc", "k", "a\n" + ENTRY + "k;\nb\nc"),
    ("RASModel\u2003x;\n", "k", ENTRY + "k;\n"),
    ("x\fRASModel y;\n", "k", "x\fRASModel y;\n"),
    ("x\x1cRASModel y;\u2028RASModel z;\n", "k", "x\x1cRASModel y;\u2028RASModel z;\n"),
    ("", "k", ""),
    ("RASModel x;\n", "", ENTRY + ";\n"),
    ("RASModel x;\n", 3, ENTRY + "3;\n"),
    ("RASModel x;\n", 0.1, ENTRY + "0.1;\n"),
    ("RASModel x;\n", None, ENTRY + "None;\n"),
    ("RASModel x;\n", "Spalart\u00e9", ENTRY + "Spalart\u00e9;\n"),
])
def test_write_turbulence_model(properties, tmp_path, before, model, after):
    path = properties(before)
    path.chmod(0o640)
    assert kb.write_turbulence_model(tmp_path, model) is None
    assert path.read_bytes() == after.encode()
    assert path.stat().st_mode & 0o777 == 0o640
    assert os.listdir(path.parent) == ["turbulenceProperties"]


def test_case_dir_goes_through_str(properties, tmp_path, monkeypatch):
    properties("RASModel x;\n")
    monkeypatch.chdir(tmp_path)
    os.mkdir("None")
    with pytest.raises(FileNotFoundError) as raised:
        kb.write_turbulence_model(None, "k")
    assert raised.value.filename == "None/constant/turbulenceProperties"
    assert not os.path.exists("None/constant")
    kb.write_turbulence_model(pathlib.Path("."), "k")
    assert (tmp_path / "constant/turbulenceProperties").read_text() == ENTRY + "k;\n"


def test_bad_bytes_fail_strictly_and_change_nothing(properties, tmp_path):
    path = properties(b"RASModel x;\n\xff\xfe\n")
    with pytest.raises(UnicodeDecodeError) as raised:
        kb.write_turbulence_model(tmp_path, "k")
    assert (raised.value.start, raised.value.reason) == (12, "invalid start byte")
    assert path.read_bytes() == b"RASModel x;\n\xff\xfe\n"


@pytest.mark.parametrize("content, error", [
    (None, FileNotFoundError),  # reading fails before the model is written out
    (b"RASModel x;\n\xff\n", UnicodeDecodeError),
    (b"RASModel x;\n", UnicodeEncodeError),
])
def test_a_model_text_utf8_cannot_encode_fails_after_the_read(properties, tmp_path, content,
                                                               error):
    path = properties(content or b"")
    if content is None:
        path.unlink()
    with pytest.raises(error):
        kb.write_turbulence_model(tmp_path, "bad\udc80")
    assert (path.read_bytes() if path.exists() else None) == content


def test_named_pipe_as_the_properties_file_is_refused_without_waiting(tmp_path):
    path = tmp_path / "constant/turbulenceProperties"
    path.parent.mkdir()
    os.mkfifo(path)
    report = run_child("""
        import kelvane_base
        print(json.dumps(outcome(lambda: kelvane_base.write_turbulence_model(sys.argv[1], "k"))))
    """, tmp_path, timeout=30)
    assert report == {"raised": "SpecialFileError", "message": "`%s` is a named pipe" % path}
    assert path.is_fifo()
    assert os.listdir(path.parent) == ["turbulenceProperties"]


FILE_SIZE_LIMITED = """
import resource, sys, kelvane_base
resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))
try:
    kelvane_base.write_turbulence_model(sys.argv[1], "k" * 10000)
except OSError as e:
    print(e.errno)
"""


def test_a_failed_write_leaves_the_old_file_whole(properties, tmp_path):
    path = properties("RASModel x;\n// old content\n")
    out = subprocess.run([sys.executable, "-c", FILE_SIZE_LIMITED, str(tmp_path)],
                         capture_output=True, text=True, check=True)
    assert out.stdout.strip() == "27"  # EFBIG
    assert path.read_text() == "RASModel x;\n// old content\n"
    assert os.listdir(path.parent) == ["turbulenceProperties"]
