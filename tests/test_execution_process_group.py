"""A synchronous run stays in its caller's process group and session, as the host's
subprocess.run leaves it: what a terminal, a job-control shell or a supervisor does to the
caller's group (timeout, a hang-up, Ctrl-\\, Ctrl-Z) reaches the run too, and a command of the
run can read the caller's terminal. Each case starts the caller as a child interpreter in a
situation of its own and finds the run's processes again by a mark in their environment."""
import os
import signal
import subprocess
import sys
import time
import uuid

import pytest

from child_runs import run_child
from execution_fixtures import case_dir, env, skill  # noqa: F401
from viewer_fixtures import wait_until

CALLER = """
import resource, sys, kelvane_base
resource.setrlimit(resource.RLIMIT_CORE, (0, 0))  # Ctrl-\\\\ ends the caller without a core
skill = kelvane_base.BaseSkill("wing", "", {})
skill.bind_case_dir(sys.argv[1])
skill._execute_commands([sys.argv[2]], run_mode="Direct", detached=False)
"""


def marked_processes(mark):
    """(pid, command line) of every live process whose environment holds `mark`."""
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                if mark not in f.read().split(b"\0"):
                    continue
            with open(f"/proc/{pid}/stat") as f:
                if f.read().rsplit(")", 1)[1].split()[0] in "ZX":
                    continue
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                found.append((int(pid), f.read().replace(b"\0", b" ").decode().strip()))
        except OSError:
            pass  # gone meanwhile
    return found


def state(pid):
    with open(f"/proc/{pid}/stat") as f:
        return f.read().rsplit(")", 1)[1].split()[0]


class Caller:
    """The caller of a synchronous run, as a child interpreter whose processes (and the run's)
    carry a mark of their own."""

    def __init__(self, case_dir, command, launcher=(), **popen):
        self.tag = uuid.uuid4().hex
        self.mark = f"KELVANE_RUN_MARK={self.tag}".encode()
        self.case_dir = case_dir
        environment = dict(os.environ, KELVANE_RUN_MARK=self.tag)
        self.process = subprocess.Popen(
            [*launcher, sys.executable, "-c", CALLER, str(case_dir), command],
            env=environment, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, **popen)

    def running(self, command_line):
        """The pid of the run's process with this command line, once it runs."""
        pids = []

        def look():
            pids[:] = [pid for pid, line in marked_processes(self.mark) if line == command_line]
            return bool(pids)
        assert wait_until(look), marked_processes(self.mark)
        return pids[0]

    def left(self):
        """What is left of the caller and its run, two seconds at most after it ended."""
        wait_until(lambda: not marked_processes(self.mark), timeout=2)
        return [line for _, line in marked_processes(self.mark)]

    def close(self):
        for pid, _ in marked_processes(self.mark):
            os.kill(pid, signal.SIGKILL)
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        self.process.stderr.close()


@pytest.fixture
def caller(env, case_dir):
    made = []

    def make(command, launcher=(), **popen):
        made.append(Caller(case_dir, command, launcher, **popen))
        return made[-1]
    yield make
    for c in made:
        c.close()


@pytest.mark.parametrize("how", ["timeout", "SIGHUP", "SIGQUIT", "SIGTERM"])
def test_signals_to_the_callers_group_end_the_run_with_it(caller, how):
    if how == "timeout":
        # timeout leads a group of its own and signals all of it when the time is up.
        run = caller("sleep 30", launcher=("timeout", "2"))
        run.running("sleep 30")
        assert run.process.wait(timeout=20) == 124
    else:
        run = caller("sleep 30", process_group=0)
        run.running("sleep 30")
        os.killpg(run.process.pid, getattr(signal, how))
        assert run.process.wait(timeout=20) == -getattr(signal, how)
    assert run.left() == []


def test_ctrl_z_stops_the_run_with_its_caller_and_fg_resumes_both(caller, case_dir):
    # The test stands for the job-control shell: the caller leads a group of its own in the
    # test's session, as a shell's foreground job does.
    run = caller("sleep 1.5; echo done > finished", process_group=0)
    sleep = run.running("sleep 1.5")
    os.killpg(run.process.pid, signal.SIGTSTP)
    assert wait_until(lambda: state(run.process.pid) == "T" and state(sleep) == "T"), (
        state(run.process.pid), state(sleep))
    time.sleep(2)  # longer than the command's own sleep: stopped, it has not ended
    assert state(sleep) == "T"
    os.killpg(run.process.pid, signal.SIGCONT)
    assert run.process.wait(timeout=20) == 0, run.process.stderr.read()
    assert (case_dir / "finished").read_text() == "done\n"


def test_a_command_of_the_run_reads_the_callers_terminal(env, case_dir):
    tag = uuid.uuid4().hex
    environment = dict(os.environ, KELVANE_RUN_MARK=tag)
    command = 'read -r x; echo "got:$x" > answer'
    pid, terminal = os.forkpty()
    if pid == 0:  # the caller, with the pseudo-terminal as its controlling terminal
        try:
            os.execve(sys.executable, [sys.executable, "-c", CALLER, str(case_dir), command],
                      environment)
        finally:
            os._exit(127)
    try:
        os.write(terminal, b"typed on the terminal\n")
        ended = wait_until(lambda: os.waitpid(pid, os.WNOHANG)[0] == pid, timeout=30)
        assert ended, "the run still waited for the terminal"
        assert (case_dir / "answer").read_text() == "got:typed on the terminal\n"
    finally:
        for p, _ in marked_processes(f"KELVANE_RUN_MARK={tag}".encode()):
            os.kill(p, signal.SIGKILL)
        try:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
        except (ProcessLookupError, ChildProcessError):
            pass
        os.close(terminal)


CTRL_C_TO_THE_CALLER_ALONE = """
import kelvane_base
skill = kelvane_base.BaseSkill("wing", "", {})
skill.bind_case_dir(sys.argv[1])
command = "setsid sleep 30 & echo $! > apart; sleep 20"
report = interrupted(lambda: skill._execute_commands([command], detached=False))
report["apart"] = int(open(os.path.join(sys.argv[1], "apart")).read())
print(json.dumps(report))
"""


def test_ctrl_c_to_the_caller_alone_ends_its_run_but_not_what_left_the_group(env, case_dir):
    report = run_child(CTRL_C_TO_THE_CALLER_ALONE, case_dir)
    try:
        assert report["raised"] == "KeyboardInterrupt", report
        assert report["latency"] < 0.5, report
        # The foreground command is gone; the process that made a session of its own runs on.
        assert report["left"] == ["sleep 30"], report
        assert state(report["apart"]) in "SR"
    finally:
        os.kill(report["apart"], signal.SIGKILL)
