"""Logs that the caller names are read as the host's open() reads them: a named pipe is
waited on until a writer comes and read to its end, /dev/stdin reads what the process was
given, and Ctrl-C ends the wait for a writer and a long scan within half a second."""
import os
import subprocess
import sys
import threading
import time

import pytest

import kelvane_base
from child_runs import run_child

# One log of each kind, with something for every reader to find.
LOGS = {
    "parse_mesh_log": (
        "Checking geometry...\n"
        "    cells:            4096\n"
        "    Mesh non-orthogonality Max: 41.2 average: 7.5\n"
        "   *Number of severely non-orthogonal (> 70 degrees) faces: 3.\n"
        "    Max skewness = 0.81 OK.\n"
        "    Max aspect ratio = 12.5 OK.\n"),
    "parse_simulation_log": (
        "Time = 1\nU0 initRes: 1.0e-01\np initRes: 2.0e-02\nCD: 0.0312 CL: 0.5\n"
        "Time = 2\nU0 initRes: 1.0e-03\np initRes: 2.0e-04\nCD: 0.0301 CL: 0.51\n"
        "CL: 0.512 std: 0.001 slope: 1e-05\n"),
    "parse_optimization_log": (
        "This is Ipopt version 3.14.11, running with linear solver MUMPS 5.6.1.\n\n"
        "iter    objective    inf_pr   inf_du lg(mu)  ||d||  lg(rg) alpha_du alpha_pr  ls\n"
        "   0  1.0000000e+00 0.00e+00 1.00e+00  -1.0 0.00e+00    -  0.00e+00 0.00e+00   0\n"
        "   1  5.0000000e-01 0.00e+00 1.00e-02  -1.0 1.00e+00    -  1.00e+00 1.00e+00f  1\n"
        "\nEXIT: Optimal Solution Found.\n"),
}


@pytest.fixture
def skill():
    return kelvane_base.BaseSkill("wing", "", {})


@pytest.mark.parametrize("reader", sorted(LOGS))
def test_a_log_written_through_a_named_pipe_is_read_whole(skill, tmp_path, reader):
    text = LOGS[reader]
    regular = tmp_path / "log.txt"
    regular.write_text(text)
    expected = getattr(skill, reader)(str(regular))
    pipe = tmp_path / "log.pipe"
    os.mkfifo(pipe)

    def write_in_two_parts():
        with open(pipe, "w") as writer:
            writer.write(text[:len(text) // 2])
            writer.flush()
            time.sleep(0.3)  # the reader has the first half and waits for more
            writer.write(text[len(text) // 2:])

    writer = threading.Thread(target=write_in_two_parts)
    writer.start()
    try:
        assert getattr(skill, reader)(str(pipe)) == expected
    finally:
        writer.join(timeout=10)
    # The whole text counts: its first half alone reads differently.
    regular.write_text(text[:len(text) // 2])
    assert getattr(skill, reader)(str(regular)) != expected


def test_standard_input_is_read_as_a_log(tmp_path):
    script = ("import json, sys, kelvane_base\n"
              "s = kelvane_base.BaseSkill('wing', '', {})\n"
              "print(json.dumps(s.parse_simulation_log('/dev/stdin')['cd']))\n")
    child = subprocess.run([sys.executable, "-c", script], input=LOGS["parse_simulation_log"],
                           capture_output=True, text=True, timeout=60)
    assert child.returncode == 0, child.stderr
    assert child.stdout == "[0.0312, 0.0301]\n"


WAIT_FOR_A_WRITER = """
import kelvane_base
skill = kelvane_base.BaseSkill("wing", "", {})
os.mkfifo(sys.argv[1])
call = lambda: getattr(skill, sys.argv[2])(sys.argv[1])
print(json.dumps(interrupted(call, wait_for=None, delay=0.3)))
"""


@pytest.mark.parametrize("reader", sorted(LOGS))
def test_ctrl_c_ends_the_wait_for_a_writer(tmp_path, reader):
    report = run_child(WAIT_FOR_A_WRITER, tmp_path / "log.pipe", reader)
    assert report["raised"] == "KeyboardInterrupt", report
    assert report["latency"] < 0.5, report


# Logs that take each reader well over a second to scan without a look at the signals: lines
# that every line-by-line matcher has to look at, in hundreds of megabytes.
LONG_SCAN = """
import kelvane_base
HEADER = b"iter    objective    inf_pr   inf_du lg(mu)  ||d||  lg(rg) alpha_du alpha_pr  ls\\n"
skill = kelvane_base.BaseSkill("wing", "", {})
reader, line, count = sys.argv[2], sys.argv[3].encode().decode("unicode_escape"), int(sys.argv[4])
with open(sys.argv[1], "wb") as f:
    f.write(HEADER)
    f.write(line.encode() * count)
start = time.monotonic()
report = interrupted(lambda: getattr(skill, reader)(sys.argv[1]), wait_for=None, delay=0.4)
report["elapsed"] = time.monotonic() - start
os.remove(sys.argv[1])
print(json.dumps(report))
"""


@pytest.mark.parametrize("reader, line, count", [
    ("parse_simulation_log", "\\n", 250_000_000),
    ("parse_mesh_log", "Max skewness = \\n", 40_000_000),
    ("parse_optimization_log", "  1 x\\n", 50_000_000),
])
def test_ctrl_c_ends_a_long_scan(tmp_path, reader, line, count):
    report = run_child(LONG_SCAN, tmp_path / "big.log", reader, line, count, timeout=120)
    assert report["raised"] == "KeyboardInterrupt", report
    assert report["latency"] < 0.5, report


# SIGINT at moments spread over a whole parse of a long IPOPT-style log, so that every pass
# of the analysis gets one: each must end the call within half a second. Each line holds
# many places where the summary's phrases could begin, so that a pass which never looks at
# the signals runs long.
SIGINT_AT_MOMENTS = """
import kelvane_base
HEADER = b"iter    objective    inf_pr   inf_du lg(mu)  ||d||  lg(rg) alpha_du alpha_pr  ls\\n"
LINE = b"   1 ss Ss ss Fs ss Rs ss ss ss ss ss ss ss\\n"
skill = kelvane_base.BaseSkill("wing", "", {})
with open(sys.argv[1], "wb") as f:
    f.write(HEADER)
    f.write(LINE * int(sys.argv[2]))
call = lambda: skill.parse_optimization_log(sys.argv[1])
whole = []
for _ in range(2):
    start = time.monotonic()
    call()
    whole.append(time.monotonic() - start)
reports = []
for fraction in (0.05, 0.15, 0.25, 0.35, 0.45, 0.55, 0.65):
    fired = []
    def fire():
        time.sleep(fraction * min(whole))
        fired.append(time.monotonic())
        os.kill(os.getpid(), signal.SIGINT)
    thread = threading.Thread(target=fire)
    thread.start()
    report = outcome(call)
    ended = time.monotonic()
    try:
        thread.join()  # a parse that ended first still gets its signal: it lands here
        time.sleep(0.1)
    except KeyboardInterrupt:
        pass
    report["moment"] = round(fraction * min(whole), 3)
    report["latency"] = round(ended - fired[0], 3)
    reports.append(report)
os.remove(sys.argv[1])
print(json.dumps({"whole": min(whole), "reports": reports}))
"""


def test_sigint_at_any_moment_of_an_optimization_log_parse_ends_it(tmp_path):
    result = run_child(SIGINT_AT_MOMENTS, tmp_path / "big.log", 7_000_000, timeout=300)
    for report in result["reports"]:
        assert report["raised"] == "KeyboardInterrupt", result
        assert report["latency"] < 0.5, result
