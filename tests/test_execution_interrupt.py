"""Ctrl-C during the waits of command execution ends them as the host ends its own: the
call raises KeyboardInterrupt (never InterruptedError) within half a second of the signal,
and a child that was waited for is ended and reaped with everything it started."""
import fcntl
import json
import subprocess
import sys

import pytest

from child_runs import run_child
from execution_fixtures import audit_file, case_dir, env, skill  # noqa: F401

SYNCHRONOUS_RUN = """
import kelvane_base
skill = kelvane_base.BaseSkill("wing", "", {})
skill.bind_case_dir(sys.argv[1])
print(json.dumps(interrupted(lambda: skill._execute_commands(%s, detached=False))))
"""


@pytest.mark.parametrize("commands", [
    ["sleep 20"],
    ["trap '' INT; sleep 20"],  # a script that ignores SIGINT still ends, by SIGKILL
    ["sleep 20 & sleep 20 & wait"],  # every process of the run goes, not only the first
])
def test_synchronous_run_ends_at_ctrl_c_and_leaves_no_process(skill, case_dir, commands):
    report = run_child(SYNCHRONOUS_RUN % repr(commands), case_dir)
    assert report["raised"] == "KeyboardInterrupt", report
    assert report["latency"] < 0.5, report
    assert report["left"] == []


LOCK_HOLDER = """
import fcntl, sys, time
with open(sys.argv[1], "w") as f:
    fcntl.flock(f, fcntl.LOCK_EX)
    print("locked", flush=True)
    time.sleep(float(sys.argv[2]))
"""

RECORDING = """
import kelvane_base
skill = kelvane_base.BaseSkill("wing", "", {})
skill.bind_case_dir(sys.argv[1])
report = interrupted(lambda: skill._append_workflow_commands("run", "a.sh"),
                     wait_for=None, delay=0.5)
print(json.dumps(report))
"""


def test_waiting_for_the_audit_lock_ends_at_ctrl_c(skill, case_dir, audit_file):
    # Another process holds the record's lock for 5 s; the recording waits for it.
    holder = subprocess.Popen([sys.executable, "-c", LOCK_HOLDER, f"{audit_file}.lock", "5"],
                              stdout=subprocess.PIPE, text=True)
    try:
        assert holder.stdout.readline() == "locked\n"
        report = run_child(RECORDING, case_dir)
    finally:
        holder.kill()
        holder.wait()
    assert report["raised"] == "KeyboardInterrupt", report
    assert report["latency"] < 0.5, report
    assert not audit_file.exists()  # the interrupted recording wrote nothing
    # The lock is free again: the next recording goes through.
    skill._append_workflow_commands("run", "b.sh")
    assert json.loads(audit_file.read_text())["cases"]["wing_01"]["phases"]["run"] == {
        "commands": "b.sh"}
    with open(f"{audit_file}.lock") as f:
        fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)


GIVING_UP = """
import kelvane_base
skill = kelvane_base.BaseSkill("wing", "", {})
skill.bind_case_dir(sys.argv[1])
start = time.monotonic()
report = outcome(lambda: skill._append_workflow_commands("run", "a.sh"))
report["waited"] = time.monotonic() - start
print(json.dumps(report))
"""


def test_a_lock_that_is_never_let_go_drops_the_record_after_ten_seconds(skill, case_dir,
                                                                          audit_file):
    # A stopped or hung process holds the record's lock for good.
    holder = subprocess.Popen([sys.executable, "-c", LOCK_HOLDER, f"{audit_file}.lock", "60"],
                              stdout=subprocess.PIPE, text=True)
    try:
        assert holder.stdout.readline() == "locked\n"
        report = run_child(GIVING_UP, case_dir, timeout=30)
    finally:
        holder.kill()
        holder.wait()
    assert report["raised"] is None and report["returned"] == "None", report
    assert 10 <= report["waited"] < 11, report
    assert not audit_file.exists()  # the record was dropped, not written without the lock
