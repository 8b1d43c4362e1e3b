"""Histories read on several threads: a process's first readings made by many threads at
once, daemon threads that the interpreter's exit finds reading (what a thread parked there
keeps is no leak), and the host's collector, which no other thread sees paused."""
import gc
import threading
import time

import numpy as np
import pytest

import kelvane_base

from child_runs import run_children
from history_files import row, write_many, write_report

# Imports the module, then forks sys.argv[5] children, one after another. Each makes its
# process's first readings from 8 threads at once, released together under the shortest
# switch interval: half of them read the history and report of sys.argv[1:3], half those of
# sys.argv[3:5]. Prints how many children hung (ended after 10 s) and how many failed.
FIRST_READINGS = """
import os, signal, threading, time, kelvane_base
pairs = [sys.argv[1:3], sys.argv[3:5]]
def first_readings():
    sys.setswitchinterval(1e-6)
    start = threading.Barrier(8)
    counts = [None] * 8
    def read(i):
        start.wait()
        counts[i] = len(kelvane_base.read_opt_hst(*pairs[i % 2]))
    threads = [threading.Thread(target=read, args=(i,)) for i in range(8)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    return counts
hung = failed = 0
for _ in range(int(sys.argv[5])):
    pid = os.fork()
    if pid == 0:
        os._exit(0 if first_readings() == [20] * 8 else 1)
    deadline = time.monotonic() + 10
    while True:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done or time.monotonic() > deadline:
            break
        time.sleep(0.002)
    if not done:
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
        hung += 1
    elif status != 0:
        failed += 1
print(hung, failed)
"""


@pytest.fixture(scope="module")
def first_reading_inputs(tmp_path_factory):
    """Two histories of 20 entries, each with its report, as four paths: floats whose report
    scales them in all three tables, and complex arrays with an empty report."""
    folder = tmp_path_factory.mktemp("first")
    values = np.random.default_rng(7).random((20, 50))
    floats = {str(i): {"isMajor": True, "iter": i, "xuser": {"x": values[i]},
                       "funcs": {"f": float(values[i, 0]), "g": values[i, :3]}}
              for i in range(20)}
    complexes = {str(i): {"isMajor": True, "iter": i, "xuser": {"x": values[i] - 2j * values[i]},
                          "funcs": {"f": float(values[i, 0])}} for i in range(20)}
    floats["last"] = complexes["last"] = 19
    tables = write_report(folder / "tables.html", dv=[row("x", [2.0, 50], [1.0, 50])],
                          con=[row("g", [3.0, 3])], obj=[row("f", [0.5, 1], [0.0, 1])])
    return [str(write_many(folder / "floats.hst", floats, protocol=4)), str(tables),
            str(write_many(folder / "complex.hst", complexes, protocol=4)),
            str(write_report(folder / "empty.html"))]


def test_first_readings_from_many_threads_at_once_end(first_reading_inputs):
    outcomes = run_children(FIRST_READINGS, *first_reading_inputs, 40, count=1, timeout=600)
    assert [(code, out) for code, out, _ in outcomes] == [(0, "0 0\n")], outcomes


# Four daemon threads read a history of arrays over and over while the main thread ends as
# sys.argv[3] says, once each thread has finished one reading. Its last lines of output wait
# in the buffer of standard output: the interpreter writes them while it finalizes, letting
# go of the interpreter lock meanwhile.
DAEMONS_READING = """
import threading, time, kelvane_base
read_once = threading.Barrier(5)
def read_forever():
    kelvane_base.read_opt_hst(sys.argv[1], sys.argv[2])
    read_once.wait()
    while True:
        kelvane_base.read_opt_hst(sys.argv[1], sys.argv[2])
for _ in range(4):
    threading.Thread(target=read_forever, daemon=True).start()
read_once.wait()
time.sleep(0.05)
print("read")
exec(sys.argv[3])
"""


@pytest.fixture(scope="module")
def array_history(tmp_path_factory):
    """A history of 400 entries of 5,000 floats each, and a report; their paths. Protocol 4
    (Python 3.7's highest) keeps array data in read-only bytes, which the reading copies."""
    folder = tmp_path_factory.mktemp("arrays")
    values = np.random.default_rng(5).random((400, 5000))
    items = {str(i): {"isMajor": True, "iter": i, "xuser": {"x": values[i]},
                      "funcs": {"f": float(values[i, 0])}} for i in range(400)}
    items["last"] = 399
    hist = write_many(folder / "OptView.hst", items, protocol=4)
    return str(hist), str(write_report(folder / "report.html"))


@pytest.mark.parametrize("ending, status", [("pass", 0), ("sys.exit(3)", 3)])
def test_daemon_threads_decoding_arrays_end_with_the_process(array_history, ending, status):
    outcomes = run_children(DAEMONS_READING, *array_history, ending, count=6, timeout=180)
    assert [(code, out) for code, out, _ in outcomes] == [(status, "read\n")] * 6, outcomes


@pytest.fixture(scope="module", params=["longdouble", "big-endian longdouble", "complex128"])
def other_array_history(request, tmp_path_factory):
    """A history of 400 entries of 5,000 long doubles or complex numbers each, and a report;
    their paths. numpy's own cast of such arrays to float64 lets go of the interpreter lock
    (and numpy exports no buffer of long doubles in the other byte order)."""
    folder = tmp_path_factory.mktemp(request.param.replace(" ", "_"))
    real = np.random.default_rng(6).random((400, 5000))
    values = {"longdouble": real.astype(np.longdouble),
              "big-endian longdouble": real.astype(np.dtype(np.longdouble).newbyteorder(">")),
              "complex128": real - 2j * real}
    items = {str(i): {"isMajor": True, "iter": i, "xuser": {"x": values[request.param][i]},
                      "funcs": {"f": float(real[i, 0])}} for i in range(400)}
    items["last"] = 399
    hist = write_many(folder / "OptView.hst", items, protocol=4)
    return str(hist), str(write_report(folder / "report.html"))


def test_daemon_threads_converting_other_numbers_end_with_the_process(other_array_history):
    outcomes = run_children(DAEMONS_READING, *other_array_history, "pass", count=20,
                            at_once=7, timeout=180)
    assert [(code, out) for code, out, _ in outcomes] == [(0, "read\n")] * 20, outcomes


COMPLEX_WARNING = "ComplexWarning: Casting complex values to real discards the imaginary part"


@pytest.mark.parametrize("other_array_history", ["complex128"], indirect=True)
def test_threads_parked_at_exit_are_reported_as_no_leak(other_array_history):
    outcomes = run_children(DAEMONS_READING, *other_array_history, "pass", count=40, at_once=8,
                            timeout=180, tail=None)
    assert [(code, out) for code, out, _ in outcomes] == [(0, "read\n")] * 40, outcomes
    others = [line for _, _, err in outcomes for line in err.splitlines()
              if COMPLEX_WARNING not in line]
    assert others == []


# A thread reads the history of sys.argv[1:3] over and over until the main thread has found
# one of the decoding's placeholders alive. That one is kept for good, as a binding that
# forgot a reference would keep it, and the thread is joined before the process exits.
KEEPS_A_PLACEHOLDER = """
import ctypes, gc, threading, kelvane_base
found = []
def read():
    while not found:
        kelvane_base.read_opt_hst(sys.argv[1], sys.argv[2])
reader = threading.Thread(target=read)
reader.start()
while not found and reader.is_alive():
    found += [o for o in gc.get_objects() if type(o).__name__ == "_PlainDataPlaceholder"][:1]
reader.join()
ctypes.pythonapi.Py_IncRef(ctypes.py_object(found[0]))
print("kept")
"""


@pytest.mark.parametrize("other_array_history", ["complex128"], indirect=True)
def test_a_real_leak_is_still_reported_at_exit(other_array_history):
    [(code, out, err)] = run_children(KEEPS_A_PLACEHOLDER, *other_array_history, count=1,
                                      timeout=120, tail=None)
    assert (code, out) == (0, "kept\n"), err
    assert "nanobind: leaked 1 instances!" in err


def test_no_other_thread_sees_the_collector_paused(array_history):
    """One thread reads a history of arrays again and again. The other polls the collector
    without pause and, five times, turns it off during a reading (at once if it finds it off,
    else at a moment spread over the reading) and looks whether it stays off."""
    readings, durations = [], []
    stop = threading.Event()

    def read():
        while not stop.is_set():
            start = time.perf_counter()
            readings.append(len(kelvane_base.read_opt_hst(*array_history)))
            durations.append(time.perf_counter() - start)

    def poll(count, turn_off_at=None):
        """Polls until `count` more readings are done; returns how often it found the
        collector off before turning it off itself, which it does at the first poll that
        finds it off, or once time.monotonic() passes `turn_off_at`."""
        goal = len(readings) + count
        deadline = time.monotonic() + 120
        off, turned_off = 0, False
        while len(readings) < goal and reader.is_alive() and time.monotonic() < deadline:
            if turned_off:
                continue
            found_off = not gc.isenabled()
            off += found_off
            if turn_off_at is not None and (found_off or time.monotonic() > turn_off_at):
                gc.disable()
                turned_off = True
        return off

    reader = threading.Thread(target=read)
    assert gc.isenabled()
    seen_off, kept_off = 0, []
    try:
        reader.start()
        seen_off += poll(1)
        for fraction in (0.0, 0.2, 0.4, 0.6, 0.8):
            seen_off += poll(1)
            seen_off += poll(2, turn_off_at=time.monotonic() + fraction * durations[0])
            kept_off.append(not gc.isenabled())
            gc.enable()
    finally:
        gc.enable()
        stop.set()
        reader.join(120)
    assert len(readings) >= 16 and set(readings) == {400}
    assert (seen_off, kept_off.count(False)) == (0, 0)
