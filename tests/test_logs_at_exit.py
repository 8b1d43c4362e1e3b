"""Log analyses on daemon threads while the interpreter exits: the threads are still matching
with the compiled patterns when the process runs its exit handlers, which must leave the
patterns alone."""
import pathlib
import subprocess
import sys

import pytest

from child_runs import run_children

BENCH = pathlib.Path(__file__).resolve().parent.parent / "bench"

# Daemon threads analyse the log named by sys.argv[1] over and over, each analysis of the
# optimisation, mesh and flow logs on threads of its own; once each has finished one
# analysis, the main thread returns after a pause of up to one analysis (drawn at random, so
# that the exit meets the threads at every step of their scans).
DAEMONS_PARSING = """
import random, threading, time, kelvane_base
skill = kelvane_base.BaseSkill("wing", "", {})
analyses = ([skill.parse_optimization_log] * 4 + [skill.parse_mesh_log] * 2
            + [skill.parse_simulation_log] * 2)
parsed_once = threading.Barrier(len(analyses) + 1)
def parse_forever(parse):
    parse(sys.argv[1])
    parsed_once.wait()
    while True:
        parse(sys.argv[1])
for parse in analyses:
    threading.Thread(target=parse_forever, args=(parse,), daemon=True).start()
parsed_once.wait()
time.sleep(random.uniform(0, 0.08))
print("parsed")
"""


@pytest.fixture(scope="module")
def ipopt_log(tmp_path_factory):
    """A 50 MB IPOPT optimisation log, as the benchmark writes it."""
    path = tmp_path_factory.mktemp("logs") / "log_opt.txt"
    subprocess.run([sys.executable, str(BENCH / "generate_optimization_log.py"), "IPOPT", "50",
                    str(path)], check=True)
    return str(path)


def test_daemon_threads_analysing_logs_end_with_the_process(ipopt_log):
    outcomes = run_children(DAEMONS_PARSING, ipopt_log, count=64, at_once=8, timeout=120)
    assert [(code, out) for code, out, _ in outcomes] == [(0, "parsed\n")] * 64, outcomes
