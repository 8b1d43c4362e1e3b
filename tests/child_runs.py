"""Calls that could wait without end, run in a child interpreter so that a wait fails its
test by a time limit instead of holding up the suite: a hostile file (a named pipe), and
Ctrl-C, where a timer thread of the child sends its own process SIGINT and the child reports
what the call raised, how long after the signal, and which of the processes it started are
still alive afterwards."""
import json
import os
import subprocess
import sys
import textwrap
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
