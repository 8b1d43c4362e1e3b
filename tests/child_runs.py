"""Calls that could wait without end, run in a child interpreter so that a wait fails its
test by a time limit instead of holding up the suite: a hostile file (a named pipe), and
Ctrl-C, where a timer thread of the child sends its own process SIGINT and the child reports
what the call raised, how long after the signal, and which of the processes it started are
still alive afterwards; and many children at once, for faults that show in some of them."""
import json
import os
import select
import signal
import subprocess
import sys
import tempfile
import textwrap
import time
import uuid

import pytest

# Runs in the child before the test's own code. outcome(call) reports what a call returned
# or raised; interrupted(call, ...) runs it under Ctrl-C. Every process the call starts
# inherits KELVANE_INTERRUPT_MARK, which finds them again in /proc without confusing them
# with anybody else's.
PRELUDE = r"""
import json, os, signal, sys, threading, time
MARK = ("KELVANE_INTERRUPT_MARK=" + os.environ["KELVANE_INTERRUPT_MARK"]).encode()

def outcome(call):
    try:
        return {"returned": repr(call()), "raised": None}
    except BaseException as e:
        return {"raised": type(e).__name__, "message": str(e)}

def marked_processes():
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit() or int(pid) == os.getpid():
            continue
        try:
            with open("/proc/%s/environ" % pid, "rb") as f:
                if MARK not in f.read().split(b"\0"):
                    continue
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                found.append(f.read().replace(b"\0", b" ").decode(errors="replace").strip())
        except OSError:
            pass  # gone meanwhile
    return found

def interrupted(call, wait_for="sleep 20", delay=0.2):
    signalled = []
    def fire():
        # The signal comes `delay` seconds after a started process runs the command line
        # `wait_for` (or after `delay` alone), so that it lands in the wait itself, and not
        # while a login shell still reads its profile (whose tools, such as pyenv's rehash,
        # can leave a lock behind when killed).
        deadline = time.monotonic() + 20
        while wait_for and wait_for not in marked_processes() and time.monotonic() < deadline:
            time.sleep(0.02)
        time.sleep(delay)
        signalled.append(time.monotonic())
        os.kill(os.getpid(), signal.SIGINT)
    threading.Thread(target=fire, daemon=True).start()
    report = outcome(call)
    report["latency"] = time.monotonic() - signalled[0] if signalled else None
    deadline = time.monotonic() + 2
    while marked_processes() and time.monotonic() < deadline:
        time.sleep(0.02)
    report["left"] = marked_processes()
    return report
"""


def run_child(body, *args, timeout=60):
    """Runs PRELUDE and `body` in a child interpreter with `args` as sys.argv[1:] and the
    current environment; `body` ends by printing a JSON value (print(json.dumps(...))), which
    is returned. A child that does not end within `timeout` seconds fails the test."""
    environment = dict(os.environ, KELVANE_INTERRUPT_MARK=uuid.uuid4().hex)
    try:
        child = subprocess.run(
            [sys.executable, "-c", PRELUDE + textwrap.dedent(body), *map(str, args)],
            env=environment, capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        pytest.fail(f"the call still waited after {timeout} s", pytrace=False)
    assert child.returncode == 0, child.stderr
    return json.loads(child.stdout.splitlines()[-1])


def run_children(code, *args, count, timeout=120, at_once=None, tail=300):
    """Starts `count` child interpreters, `at_once` at a time (all at once by default), each
    running `code` with `args` as sys.argv[1:]; returns the exit status, output and errors of
    each (their last `tail` characters; all of them for None), the status None for a child
    that outlived `timeout` seconds from the start of its batch (it is then killed)."""
    at_once = at_once or count
    if count > at_once:
        return [outcome for start in range(0, count, at_once)
                for outcome in run_children(code, *args, count=min(at_once, count - start),
                                            timeout=timeout, tail=tail)]
    children = [subprocess.Popen([sys.executable, "-c", "import sys\n" + textwrap.dedent(code),
                                  *map(str, args)],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                for _ in range(count)]
    deadline = time.monotonic() + timeout
    outcomes = []
    for child in children:
        try:
            out, err = child.communicate(timeout=max(0.0, deadline - time.monotonic()))
            status = child.returncode
        except subprocess.TimeoutExpired:
            child.kill()
            out, err = child.communicate()
            status = None
        errors = err.decode(errors="replace")
        outcomes.append((status, out.decode(errors="replace"),
                         errors if tail is None else errors[-tail:]))
    return outcomes


def marked_processes(mark):
    """(pid, command line) of every live process whose environment holds `mark` (bytes of the
    form NAME=value)."""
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


# Runs in a child on a terminal after PRELUDE: typed_ctrl_c(call) runs the call that Ctrl-C
# is typed into, waits a second after it ended, and writes what it raised, when, and which
# marked processes were still alive then into the file KELVANE_REPORT names.
TERMINAL_PRELUDE = r"""
def typed_ctrl_c(call, **extra):
    report = outcome(call)
    report["ended_at"] = time.monotonic()
    time.sleep(1.0)
    report["left"] = marked_processes()
    report.update({name: look() for name, look in extra.items()})
    with open(os.environ["KELVANE_REPORT"], "w") as f:
        json.dump(report, f)
"""


def ctrl_c_on_terminal(body, *args, ready, timeout=60):
    """Runs PRELUDE, TERMINAL_PRELUDE and `body` (which calls typed_ctrl_c) in a child
    interpreter that leads a session of its own on a new pseudo-terminal, with `args` as
    sys.argv[1:]. Once `ready()` holds, types Ctrl-C on the terminal as a user would, so that
    the terminal signals its whole foreground group. Returns the child's report with
    "latency", the seconds from the keystroke to the end of the call. Every process that
    carries the child's mark is killed afterwards."""
    mark = uuid.uuid4().hex
    with tempfile.TemporaryDirectory() as scratch:
        report_path = os.path.join(scratch, "report.json")
        environment = dict(os.environ, KELVANE_INTERRUPT_MARK=mark, KELVANE_REPORT=report_path)
        program = PRELUDE + TERMINAL_PRELUDE + textwrap.dedent(body)
        pid, terminal = os.forkpty()
        if pid == 0:
            try:
                os.execve(sys.executable, [sys.executable, "-c", program, *map(str, args)],
                          environment)
            finally:
                os._exit(127)
        output = bytearray()

        def pump(condition, seconds, what):
            # Reads what the child writes to the terminal (so that it never blocks on a full
            # one) until `condition()` holds.
            deadline = time.monotonic() + seconds
            while not condition():
                if time.monotonic() > deadline:
                    pytest.fail(f"{what} after {seconds} s; the terminal showed: "
                                f"{bytes(output).decode(errors='replace')}", pytrace=False)
                if select.select([terminal], [], [], 0.02)[0]:
                    try:
                        output.extend(os.read(terminal, 65536))
                    except OSError:
                        pass  # the child closed the terminal
        ended = []

        def caller_ended():
            if not ended and os.waitpid(pid, os.WNOHANG)[0] == pid:
                ended.append(pid)
            return bool(ended)
        try:
            pump(ready, 30, "the run never got ready")
            typed = time.monotonic()
            os.write(terminal, b"\x03")
            pump(caller_ended, timeout, "the caller still ran")
            assert os.path.exists(report_path), bytes(output).decode(errors="replace")
            with open(report_path) as f:
                report = json.load(f)
        finally:
            for p, _ in marked_processes(f"KELVANE_INTERRUPT_MARK={mark}".encode()):
                os.kill(p, signal.SIGKILL)
            if not ended:
                os.kill(pid, signal.SIGKILL)
                os.waitpid(pid, 0)
            os.close(terminal)
    report["latency"] = report.pop("ended_at") - typed
    return report
