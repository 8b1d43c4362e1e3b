"""Rewritten files keep what a plain rewrite of them keeps: the owner and group, other hard
links, the link they are reached through, and a writable file in a directory that takes no
new entry. Both writers that rewrite a user's file go through the same replacement: the
audit trail and the airfoil DAT standardisation."""
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import textwrap

import numpy as np
import pytest

import kelvane_base as kb

NOBODY = 65534
needs_root = pytest.mark.skipif(os.geteuid() != 0, reason="needs root to own files of others")

# Each writer is a small program run either here or in a child that drops to nobody after
# the import, with the file's path as its one argument. It exits 0 when the writer returned.
AUDIT_WRITER = """
    import os, sys, kelvane_base
    path = sys.argv[1]
    drop = sys.argv[2] == "drop"
    if drop:
        os.setgid(65534); os.setuid(65534)
    os.environ["KELVANE_WORKFLOW_FILE"] = path
    skill = kelvane_base.BaseSkill("wing", "", {})
    skill.bind_case_dir(os.path.join(os.path.dirname(path), "wing_01"))
    skill._append_workflow_commands("run", "bash_wing_run_007.sh")
"""
DAT_WRITER = """
    import os, sys, kelvane_base
    path = sys.argv[1]
    if sys.argv[2] == "drop":
        os.setgid(65534); os.setuid(65534)
    assert kelvane_base.ensure_airfoil_dat_format(path, 20) == (True, "resampled from 40 to 20 points")
"""


def dat_content(count=40):
    theta = np.linspace(0.0, 2.0 * np.pi, count)
    rows = "".join(f"{0.5 * (1 + np.cos(t)):.6f} {0.06 * np.sin(t):.6f}\n" for t in theta)
    return "foil\n" + rows


def audit_landed(path):
    record = json.loads(pathlib.Path(path).read_text(encoding="utf-8"))
    return record["cases"]["wing_01"]["phases"]["run"]["commands"] == "bash_wing_run_007.sh"


def dat_landed(path):
    lines = pathlib.Path(path).read_text(encoding="latin-1").splitlines()
    return lines[0] == "foil" and len(lines) == 21


WRITERS = {
    "audit": (AUDIT_WRITER, '{"cases": {}}', audit_landed),
    "dat": (DAT_WRITER, dat_content(), dat_landed),
}


def run_writer(writer, path, drop=False):
    result = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(WRITERS[writer][0]), str(path),
         "drop" if drop else "stay"],
        capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr


@pytest.fixture
def shared_dir():
    """A directory that an unprivileged child can reach (pytest's own are private to root)."""
    path = pathlib.Path(tempfile.mkdtemp(prefix="kelvane_replace_", dir="/tmp"))
    path.chmod(0o755)
    yield path
    shutil.rmtree(path)


@pytest.fixture(params=sorted(WRITERS))
def writer(request):
    return request.param


def make_file(shared_dir, writer, name):
    path = shared_dir / name
    path.write_text(WRITERS[writer][1], encoding="latin-1")
    return path


@needs_root
def test_another_users_file_keeps_its_owner_and_group(shared_dir, writer):
    path = make_file(shared_dir, writer, "file")
    os.chown(path, NOBODY, NOBODY)
    path.chmod(0o640)
    run_writer(writer, path)
    assert WRITERS[writer][2](path)
    info = path.stat()
    assert (info.st_uid, info.st_gid, info.st_mode & 0o777) == (NOBODY, NOBODY, 0o640)


@needs_root
def test_own_file_in_a_directory_that_takes_no_new_entry_is_rewritten(shared_dir, writer):
    # The directory is root's (0755); the file and the writing process are nobody's.
    path = make_file(shared_dir, writer, "file")
    os.chown(path, NOBODY, NOBODY)
    inode = path.stat().st_ino
    run_writer(writer, path, drop=True)
    assert WRITERS[writer][2](path)
    assert path.stat().st_ino == inode
    assert sorted(p.name for p in shared_dir.iterdir() if p.name != "file.lock") == ["file"]


def test_both_hard_links_see_the_new_content(shared_dir, writer):
    path = make_file(shared_dir, writer, "file")
    other = shared_dir / "other"
    os.link(path, other)
    run_writer(writer, path)
    assert WRITERS[writer][2](path) and WRITERS[writer][2](other)
    assert path.stat().st_ino == other.stat().st_ino


def test_a_file_reached_through_a_link_is_replaced_and_the_link_stays(shared_dir, writer):
    target = make_file(shared_dir, writer, "target")
    link = shared_dir / "link"
    link.symlink_to("target")
    run_writer(writer, link)
    assert link.is_symlink() and os.readlink(link) == "target"
    assert WRITERS[writer][2](target)
