"""Fixtures of the result-viewer tests: real bash, pkill, pgrep, lsof, xargs and kill against
the stand-ins of tests/support.

Every login-shell command goes through tests/support/recording_bash/bash, which records its
text and lets a kill or port freeing run only in its narrow form, and nothing on the shared
ports 8001 and 8002. Servers run on free ports picked here, and every one that a test starts
is ended by the process id that the stand-in recorded."""
import json
import os
import pathlib
import random
import shlex
import shutil
import signal
import socket
import sys
import time
import urllib.request

import pytest

import kelvane_base

SUPPORT = pathlib.Path(__file__).parent / "support"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def prefix_ports():
    """Two free ports whose numbers read like 4723 and 47231: the second is ten times the
    first plus one, so that a command line with the second holds the first's text."""
    for port in random.Random().sample(range(1024, 6554), 300):
        try:
            with socket.socket() as a, socket.socket() as b:
                a.bind(("127.0.0.1", port))
                b.bind(("127.0.0.1", port * 10 + 1))
        except OSError:
            continue
        return port, port * 10 + 1
    pytest.fail("no free pair of ports")


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def wait_until(condition, timeout=10.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.05)
    return condition()


def fetch(url, timeout=10.0):
    """The body of `url`, polled until it answers within `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            with urllib.request.urlopen(url, timeout=2) as reply:
                return reply.read()
        except OSError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.05)


class Tools:
    """What the tools and stand-ins recorded during one test."""

    def __init__(self, tmp_path):
        self.bash_record = tmp_path / "bash_record"
        self.plot_record = tmp_path / "plot_record.jsonl"

    def commands(self):
        """Login-shell command texts, in the order they ran."""
        if not self.bash_record.exists():
            return []
        return [c.decode() for c in self.bash_record.read_bytes().split(b"\0")[:-1]]

    def wait_commands(self, count):
        """The command texts once `count` of them are recorded (detached starts record
        themselves in the background)."""
        assert wait_until(lambda: len(self.commands()) >= count), self.commands()
        return self.commands()

    def runs(self):
        """The runs of the stand-in script and viewer functions, in start order."""
        if not self.plot_record.exists():
            return []
        return [json.loads(line) for line in self.plot_record.read_text().splitlines()]

    def wait_runs(self, count):
        assert wait_until(lambda: len(self.runs()) >= count), self.runs()
        return self.runs()

    def end_all(self):
        """Ends every recorded stand-in process that still runs, and waits for it."""
        for run in self.runs():
            pid = run["pid"]
            try:
                cmdline = pathlib.Path(f"/proc/{pid}/cmdline").read_bytes()
            except OSError:
                continue
            if b"script_plot_results.py" in cmdline or b"kelvane_plot" in cmdline:
                os.kill(pid, signal.SIGTERM)
                if not wait_until(lambda: not alive(pid), 5):
                    os.kill(pid, signal.SIGKILL)
                    wait_until(lambda: not alive(pid), 5)


@pytest.fixture
def tools(env, tmp_path, monkeypatch):
    """The recording bash first on PATH, and a DAFoam environment script that puts this
    interpreter first on PATH and the stand-ins on PYTHONPATH. Ends every stand-in server
    at teardown."""
    t = Tools(tmp_path)
    monkeypatch.setenv("PATH", f"{SUPPORT / 'recording_bash'}:{os.environ['PATH']}")
    monkeypatch.setenv("KELVANE_TEST_BASH_RECORD", str(t.bash_record))
    monkeypatch.setenv("KELVANE_TEST_PLOT_RECORD", str(t.plot_record))
    bin_dir = tmp_path / "python bin"
    bin_dir.mkdir()
    (bin_dir / "python").symlink_to(sys.executable)
    root = pathlib.Path(os.environ["KELVANE_DAFOAM_ROOT_PATH"])
    (root / "loadDAFoam.sh").write_text(
        f'export PATH={shlex.quote(str(bin_dir))}:"$PATH"\n'
        f"export PYTHONPATH={shlex.quote(str(SUPPORT))}\n")
    try:
        yield t
    finally:
        t.end_all()


@pytest.fixture
def case(tmp_path):
    """A case directory with blanks in its path, holding the plotting script."""
    path = tmp_path / "my cases" / "wing 01"
    path.mkdir(parents=True)
    shutil.copy(SUPPORT / "script_plot_results.py", path)
    return path


@pytest.fixture
def skill(tools, case):
    s = kelvane_base.BaseSkill("wing", "A wing skill.", {})
    s.bind_case_dir(str(case))
    return s


def kill_text(mode, port):
    return f"pkill -f -- 'script_plot_results.py -mode {mode} -port {port}( |$)' || true"


def freeing_text(port):
    return f"lsof -ti tcp:{port} -sTCP:LISTEN | grep -vx {os.getpid()} | xargs kill -9 || true"


def wait_log(path):
    wait_until(lambda: path.exists() and path.read_text())
    return path.read_text()
