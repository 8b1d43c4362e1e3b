"""Benchmark of BaseSkill.parse_optimization_log against a plain-Python reading.

Generates IPOPT, SNOPT and SLSQP optimisation logs of the chosen size, then times
parse_optimization_log and the plain-Python `re` implementation of the same analysis
(tests/optimization_log_reference.py) on each, checks that both give the same summary, and
measures the peak resident memory of a fresh process that runs the analysis once.

    python bench/bench_optimization_log.py [size_mb] [work_dir]
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests"))

import kelvane_base  # noqa: E402
from generate_optimization_log import write_log  # noqa: E402
from optimization_log_reference import parse_optimization_log as reference  # noqa: E402

# The peak resident set of the process itself (VmHWM), in kB; ru_maxrss would also count
# what the parent held when it started the probe.
PEAK_PROBE = """
import sys, kelvane_base
def peak():
    with open("/proc/self/status") as status:
        return next(line.split()[1] for line in status if line.startswith("VmHWM:"))
before = peak()
kelvane_base.BaseSkill("bench", "", {}).parse_optimization_log(sys.argv[1])
print(before, peak())
"""


def best_and_median(function, path, repeat):
    times = []
    result = None
    for _ in range(repeat):
        start = time.perf_counter()
        result = function(path)
        times.append(time.perf_counter() - start)
    return min(times), statistics.median(times), result


def peak_rss_mb(path):
    """Peak resident memory of a fresh interpreter that imports the module and analyses `path`
    (before the call, and overall), in MB."""
    output = subprocess.run([sys.executable, "-c", PEAK_PROBE, path], check=True,
                            capture_output=True, text=True).stdout.split()
    return int(output[0]) / 1024, int(output[1]) / 1024


def main():
    size_mb = float(sys.argv[1]) if len(sys.argv) > 1 else 200.0
    work = sys.argv[2] if len(sys.argv) > 2 else tempfile.mkdtemp(prefix="optlog_bench_")
    skill = kelvane_base.BaseSkill("bench", "", {})
    print(f"{'log':6} {'MB':>7} {'C++ best s':>10} {'C++ MB/s':>9} {'Python s':>9} "
          f"{'Py MB/s':>8} {'speed-up':>8} {'RSS before':>10} {'RSS peak':>9} {'peak/file':>9}")
    for optimizer in ("IPOPT", "SNOPT", "SLSQP"):
        directory = os.path.join(work, optimizer.lower())
        os.makedirs(directory, exist_ok=True)
        path = os.path.join(directory, "log_optimization.txt")
        if not os.path.exists(path) or os.path.getsize(path) < size_mb * 1024 * 1024:
            write_log(optimizer, size_mb, path)
        megabytes = os.path.getsize(path) / 1e6
        with open(path, "rb") as f:  # warm the page cache for both readers alike
            while f.read(1 << 24):
                pass
        fast_best, fast_median, fast = best_and_median(skill.parse_optimization_log, path, 5)
        slow_best, _, slow = best_and_median(reference, path, 1)
        assert fast == slow, "the two analyses disagree"
        before, peak = peak_rss_mb(path)
        print(f"{optimizer:6} {megabytes:7.1f} {fast_best:10.3f} {megabytes / fast_best:9.0f} "
              f"{slow_best:9.2f} {megabytes / slow_best:8.1f} {slow_best / fast_best:8.1f} "
              f"{before:10.0f} {peak:9.0f} {peak * 1.048576 / megabytes:9.2f}")
        print(f"       median of 5 C++ runs: {fast_median:.3f} s ({megabytes / fast_median:.0f} MB/s); "
              f"{len(fast['opt_iters'])} iterations")


if __name__ == "__main__":
    main()
