"""A synchronous run stays in its caller's process group and session, as the host's
subprocess.run leaves it: what a terminal, a job-control shell or a supervisor does to the
caller's group (timeout, a hang-up, Ctrl-\\, Ctrl-Z) reaches the run too, and a command of the
run can read the caller's terminal. Each case starts the caller as a child interpreter in a
situation of its own and finds the run's processes again by a mark in their environment."""
import json
import os
import shlex
import shutil
import signal
import subprocess
import sys
import time
import uuid

import pytest

from child_runs import ctrl_c_on_terminal, marked_processes, run_child
from execution_fixtures import case_dir, env, skill  # noqa: F401
from viewer_fixtures import wait_until

CALLER = """
import resource, sys, kelvane_base
resource.setrlimit(resource.RLIMIT_CORE, (0, 0))  # Ctrl-\\\\ ends the caller without a core
skill = kelvane_base.BaseSkill("wing", "", {})
skill.bind_case_dir(sys.argv[1])
skill._execute_commands([sys.argv[2]], run_mode="Direct", detached=False)
"""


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


# The caller on a terminal of its own, where Ctrl-C is typed: the library's synchronous run,
# or the host's subprocess.run of the same command for comparison.
ON_TERMINAL = """
import subprocess, kelvane_base
case_dir, runner, command = sys.argv[1:4]

def library():
    skill = kelvane_base.BaseSkill("wing", "", {})
    skill.bind_case_dir(case_dir)
    skill._execute_commands([command], run_mode="Direct", detached=False)

def host():
    subprocess.run(["bash", "-c", command], cwd=case_dir)

typed_ctrl_c({"library": library, "subprocess.run": host}[runner])
"""

# A solver wrapper whose answer to Ctrl-C takes a tenth of a second (it writes a restart
# file); a second Ctrl-C meanwhile aborts it, as such wrappers do.
CLEAN_UP = """
import signal, sys, time
def clean_up(*_):
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    time.sleep(0.1)
    with open("restart", "w") as f:
        f.write("written\\n")
    sys.exit(130)
signal.signal(signal.SIGINT, clean_up)
open("started", "w").close()
time.sleep(30)
"""


@pytest.mark.parametrize("runner", ["subprocess.run", "library"])
def test_ctrl_c_on_the_terminal_lets_the_programs_clean_up_finish(env, case_dir, runner):
    (case_dir / "clean_up.py").write_text(CLEAN_UP)
    command = f"{shlex.quote(sys.executable)} clean_up.py"
    report = ctrl_c_on_terminal(ON_TERMINAL, case_dir, runner, command,
                                ready=lambda: (case_dir / "started").exists())
    assert report["raised"] == "KeyboardInterrupt", report
    assert (case_dir / "restart").exists(), "the clean-up was cut short"
    assert report["left"] == []


# A launcher that gives each of its two workers a process group of its own and takes two
# seconds before it passes Ctrl-C on to them.
SPAWNER = """
import os, signal, sys, time
workers = []
for _ in range(2):
    pid = os.fork()
    if pid == 0:
        os.setpgid(0, 0)
        time.sleep(30)
        os._exit(0)
    workers.append(pid)
def pass_on(*_):
    time.sleep(2)
    for pid in workers:
        os.kill(pid, signal.SIGTERM)
    sys.exit(130)
signal.signal(signal.SIGINT, pass_on)
while any(os.getpgid(pid) != pid for pid in workers):
    time.sleep(0.01)
open("started", "w").close()
for pid in workers:
    os.waitpid(pid, 0)
"""

MPIRUN = "mpirun --oversubscribe -np 2 sh -c 'touch started.$OMPI_COMM_WORLD_RANK; exec sleep 31'"


@pytest.mark.parametrize("launcher", ["spawner", "mpirun"])
def test_ctrl_c_on_the_terminal_ends_workers_in_groups_of_their_own(env, case_dir, launcher):
    if launcher == "mpirun":
        if shutil.which("mpirun") is None:
            pytest.skip("no mpirun on PATH (Open MPI comes with the OpenFOAM packages)")
        env.setenv("OMPI_ALLOW_RUN_AS_ROOT", "1")
        env.setenv("OMPI_ALLOW_RUN_AS_ROOT_CONFIRM", "1")
        program, started = MPIRUN, ["started.0", "started.1"]
    else:
        (case_dir / "spawner.py").write_text(SPAWNER)
        program, started = f"{shlex.quote(sys.executable)} spawner.py", ["started"]
    # What left the session beforehand (a detached run, a server) is never touched.
    command = f"setsid sleep 37 & {program}"
    report = ctrl_c_on_terminal(
        ON_TERMINAL, case_dir, "library", command,
        ready=lambda: all((case_dir / name).exists() for name in started))
    assert report["raised"] == "KeyboardInterrupt", report
    assert report["left"] == ["sleep 37"], report


# The caller as pid 1 of a pid namespace that still sees its parent's /proc, as in a container
# that did not mount its own. The run's child is pid 2 there, as a container's first child is;
# another thread of the caller starts six children of its own during the run (pids 3 to 8,
# the next ones free), then Ctrl-C.
IN_NAMESPACE_WITHOUT_PROC = """
import json, os, signal, subprocess, sys, threading, time
def next_pid_after(pid):
    with open("/proc/sys/kernel/ns_last_pid", "w") as f:
        f.write(str(pid))  # for this process's own namespace
next_pid_after(500)  # threads (numpy's, this program's) take ids far from those of the test
import kelvane_base
case_dir = sys.argv[1]
started = os.path.join(case_dir, "started")
others = []
def start_others_then_interrupt():
    while not os.path.exists(started) or not open(started).read():
        time.sleep(0.01)
    next_pid_after(2)
    others.extend(subprocess.Popen(["sleep", "60"]) for _ in range(6))
    time.sleep(0.1)
    os.kill(os.getpid(), signal.SIGINT)
threading.Thread(target=start_others_then_interrupt, daemon=True).start()
skill = kelvane_base.BaseSkill("wing", "", {})
skill.bind_case_dir(case_dir)
next_pid_after(1)
try:
    skill._execute_commands(["echo $$ > started; exec sleep 20"], run_mode="Direct",
                            detached=False)
    raised = None
except BaseException as e:
    raised = type(e).__name__
alive = [p.pid for p in others if p.poll() is None]
print(json.dumps({"raised": raised, "pid": os.getpid(), "run": int(open(started).read()),
                  "others": [p.pid for p in others], "alive": alive,
                  "proc_self": os.readlink("/proc/self")}))
"""


def test_ctrl_c_with_the_proc_of_another_namespace_ends_only_the_run(env, case_dir):
    """The ids in that /proc are the parent namespace's: there, pid 2's children are kernel
    threads (session 0, as getsid says here), which have the ids of the caller's children."""
    argv = ["unshare", "--pid", "--fork", sys.executable, "-c", IN_NAMESPACE_WITHOUT_PROC,
            str(case_dir)]
    probe = subprocess.run(argv[:3] + ["true"], capture_output=True, text=True)
    if probe.returncode != 0:
        pytest.skip("a new pid namespace refused: " + probe.stderr.strip())
    done = subprocess.run(argv, capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    report = json.loads(done.stdout.splitlines()[-1])
    assert (report["pid"], report["run"]) == (1, 2) and report["proc_self"] != "1", report
    assert report["raised"] == "KeyboardInterrupt", report
    assert report["alive"] == report["others"], report
