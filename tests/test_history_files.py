"""History files that are not what they seem, and histories in use: named pipes, tables that
compute their rows, write-ahead logs, writers that hold the file or come and go, and
readings in processes without standard descriptors or on their way out. Where a hang or a
blow-up is what is tested, the reading runs in a child interpreter under a memory cap and a
time limit."""
import gc
import json
import os
import pickle
import sqlite3
import subprocess
import sys
import threading
import time

import pytest

import kelvane_base

from capped_child import run_capped
from child_runs import run_children
from history_files import write_history, write_report

# Reads the history and report named by sys.argv; prints the module, class and message of
# what the reading raised, whether it is an OSError, or "read <number of records>".
READ = """
import kelvane_base
try:
    print("read", len(kelvane_base.read_opt_hst(sys.argv[1], sys.argv[2])))
except Exception as e:
    print(type(e).__module__, type(e).__name__, isinstance(e, OSError), e)
"""


def read_in_child(hist, rep, timeout=60):
    run = run_capped(READ, hist, rep, timeout=timeout)
    assert run.returncode == 0, run.stderr[-2000:]
    return run.stdout.decode().strip()


def history_made_by(path, sql):
    with sqlite3.connect(str(path)) as db:
        db.executescript(sql)
    return str(path)


VIEW = "sqlite3 DatabaseError False the history table `unnamed` is a view, not a table"


@pytest.mark.parametrize("sql, message", [
    ("CREATE VIEW unnamed AS WITH RECURSIVE r(k, v) AS (SELECT 'last', x'80044b002e' "
     "UNION ALL SELECT k, v FROM r) SELECT k AS key, v AS value FROM r;", VIEW),
    ("CREATE VIEW unnamed AS SELECT 'last' AS key, zeroblob(900000000) AS value;", VIEW),
    ("CREATE VIEW unnamed AS WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r "
     "WHERE i < 50000000) SELECT 'x' || i AS key, x'' AS value FROM r;", VIEW),
    ("CREATE TABLE unnamed (key TEXT, value BLOB GENERATED ALWAYS AS (zeroblob(900000000)) "
     "VIRTUAL); INSERT INTO unnamed (key) VALUES ('last');",
     "sqlite3 DatabaseError False column `value` of the history table `unnamed` is generated, "
     "not stored"),
    ("CREATE VIRTUAL TABLE unnamed USING fts5(key, value);",
     "sqlite3 DatabaseError False the history table `unnamed` is a virtual table, not a table"),
    ("CREATE VIRTUAL TABLE unnamed USING fts5(key, value); PRAGMA writable_schema=ON; "
     "UPDATE sqlite_schema SET rootpage = 2 WHERE name = 'unnamed';",
     "sqlite3 DatabaseError False the history table `unnamed` is a virtual table, not a table"),
], ids=["recursive-view", "blob-view", "long-view", "generated-column", "virtual-table",
        "virtual-table-with-pages"])
def test_tables_that_compute_their_rows_fail_with_a_database_error(tmp_path, sql, message):
    hist = history_made_by(tmp_path / "OptView.hst", sql)
    assert os.path.getsize(hist) < 40_000  # a few pages
    assert read_in_child(hist, write_report(tmp_path / "report.html")) == message


def nested_views(path, chains=8, depth=16):
    """An honest history beside `chains` chains of `depth` views, each joining the one before
    it twice: working out the columns of the last view of a chain works out those of the
    first one 2 ** (depth - 1) times."""
    sql = ["CREATE TABLE unnamed (key TEXT PRIMARY KEY, value BLOB);",
           "INSERT INTO unnamed VALUES ('0', x'80047d942e'), ('last', x'80044b002e');"]
    for c in range(chains):
        sql.append(f"CREATE VIEW v{c}_0 AS SELECT key, value FROM unnamed;")
        sql += [f"CREATE VIEW v{c}_{d} AS SELECT a.key, b.value FROM v{c}_{d - 1} a, "
                f"v{c}_{d - 1} b;" for d in range(1, depth)]
    return history_made_by(path, "\n".join(sql))


TIMED = """
import time, kelvane_base
start = time.monotonic()
records = kelvane_base.read_opt_hst(sys.argv[1], sys.argv[2])
print(len(records), time.monotonic() - start)
"""


def test_views_beside_the_history_table_cost_the_reading_nothing(tmp_path):
    hist = nested_views(tmp_path / "OptView.hst")
    assert os.path.getsize(hist) < 40_000
    run = run_capped(TIMED, hist, write_report(tmp_path / "report.html"), timeout=20)
    assert run.returncode == 0, run.stderr[-2000:]
    count, seconds = run.stdout.decode().split()
    assert count == "1" and float(seconds) < 2.0


def test_named_pipes_and_folders_are_refused_without_waiting(tmp_path):
    hist = str(write_history(tmp_path / "OptView.hst", {"0": {}, "last": 0}))
    rep = str(write_report(tmp_path / "report.html"))
    pipe = str(tmp_path / "pipe")
    os.mkfifo(pipe)
    refused = "shutil SpecialFileError True `%s` is a named pipe"
    assert read_in_child(pipe, rep) == refused % pipe
    assert read_in_child(hist, pipe) == refused % pipe
    assert read_in_child(str(tmp_path), rep).startswith(
        "builtins IsADirectoryError True [Errno 21] Is a directory: '%s'" % tmp_path)
    os.mkfifo(hist + "-wal")
    assert read_in_child(hist, rep) == refused % (hist + "-wal")


def wal_history(path, rows=2):
    """A history in WAL mode whose writer stays open, its last rows only in the log."""
    writer = sqlite3.connect(str(path))
    writer.execute("PRAGMA journal_mode=WAL")
    writer.execute("CREATE TABLE unnamed (key TEXT PRIMARY KEY, value BLOB)")
    writer.execute("INSERT INTO unnamed VALUES ('last', ?)", (pickle.dumps(rows - 1),))
    writer.commit()
    writer.execute("PRAGMA wal_autocheckpoint=0")
    for i in range(rows):
        writer.execute("INSERT INTO unnamed VALUES (?, ?)",
                       (str(i), pickle.dumps({"xuser": {"x": float(i)}})))
    writer.commit()
    return writer


def test_reading_a_history_in_wal_mode_leaves_its_folder_as_it_found_it(tmp_path):
    rep = str(write_report(tmp_path / "report.html"))
    for name in ("closed", "live", "copied"):
        (tmp_path / name).mkdir()
    closed = tmp_path / "closed" / "OptView.hst"
    wal_history(closed).close()
    live = tmp_path / "live" / "OptView.hst"
    writer = wal_history(live)
    copied = tmp_path / "copied" / "OptView.hst"  # copied while the writer ran, index left out
    copied.write_bytes(live.read_bytes())
    (tmp_path / "copied" / "OptView.hst-wal").write_bytes((tmp_path / "live" /
                                                           "OptView.hst-wal").read_bytes())
    try:
        for hist in (closed, live, copied):
            before = sorted(os.listdir(hist.parent))
            records = kelvane_base.read_opt_hst(str(hist), rep)
            assert [r["design_variables"] for r in records] == [{"x": 0.0}, {"x": 1.0}]
            assert sorted(os.listdir(hist.parent)) == before, hist
    finally:
        writer.close()


# Holds the history named by sys.argv[1] in an exclusive transaction that adds entry 1, for
# sys.argv[2] seconds, then commits.
HOLD = """
import pickle, sqlite3, sys, time
db = sqlite3.connect(sys.argv[1], isolation_level=None)
db.execute("BEGIN EXCLUSIVE")
db.execute("INSERT OR REPLACE INTO unnamed VALUES ('1', ?)", (pickle.dumps({"iter": 1}),))
db.execute("INSERT OR REPLACE INTO unnamed VALUES ('last', ?)", (pickle.dumps(1),))
print("locked", flush=True)
time.sleep(float(sys.argv[2]))
db.execute("COMMIT")
"""


@pytest.fixture
def held(tmp_path):
    """Starts a writer that holds a one-entry history for the given seconds; yields its path
    once the lock is taken."""
    hist = str(write_history(tmp_path / "OptView.hst", {"0": {"iter": 0}, "last": 0}))
    holders = []

    def hold(seconds):
        holder = subprocess.Popen([sys.executable, "-c", HOLD, hist, str(seconds)],
                                  stdout=subprocess.PIPE, text=True)
        holders.append(holder)
        assert holder.stdout.readline() == "locked\n"
        return hist
    yield hold
    for holder in holders:
        holder.kill()
        holder.wait()


def test_a_writer_holding_the_history_is_waited_for(tmp_path, held):
    """pyOptSparse commits after each evaluation: a reading waits for it, as sqlite3 does."""
    hist = held(1.0)
    records = kelvane_base.read_opt_hst(hist, str(write_report(tmp_path / "report.html")))
    assert [r["iteration"] for r in records] == [0, 1]


INTERRUPTED = """
import os, signal, threading, time
import kelvane_base
threading.Timer(0.5, os.kill, (os.getpid(), signal.SIGINT)).start()
start = time.monotonic() + 0.5  # when the signal comes
try:
    kelvane_base.read_opt_hst(sys.argv[1], sys.argv[2])
    outcome = "read"
except KeyboardInterrupt:
    outcome = "KeyboardInterrupt"
except Exception as e:
    outcome = type(e).__name__
print(outcome, time.monotonic() - start, flush=True)
try:
    time.sleep(2)  # a Ctrl-C that came after the reading ended
except KeyboardInterrupt:
    pass
"""


def test_ctrl_c_ends_the_wait_for_a_writer(tmp_path, held):
    hist = held(60)
    rep = str(write_report(tmp_path / "report.html"))
    run = run_capped(INTERRUPTED, hist, rep, timeout=60)
    outcome, seconds = run.stdout.decode().split()
    assert outcome == "KeyboardInterrupt", run.stderr[-2000:]
    assert float(seconds) < 0.5  # the wait alone would last 5 s


# Keeps a history in WAL mode busy for sys.argv[2] seconds: each round opens it, rewrites
# every entry and "last" for the next generation in one commit, and closes it again (the
# last connection to close checkpoints the log and removes it, with its index).
WRITER = """
import pickle, sqlite3, sys, time
end = time.monotonic() + float(sys.argv[2])
generation = 0
print("writing", flush=True)
while time.monotonic() < end:
    generation += 1
    db = sqlite3.connect(sys.argv[1])
    db.executemany("INSERT OR REPLACE INTO unnamed VALUES (?, ?)",
                   [(str(i), pickle.dumps({"iter": i, "xuser": {"x": float(generation)}}))
                    for i in range(int(sys.argv[3]))])
    db.commit()
    db.close()
print(generation, flush=True)
"""


def test_a_writer_that_comes_and_goes_never_fails_or_mixes_a_reading(tmp_path):
    """Each reading gives all the entries of one commit, whatever the writer does meanwhile."""
    entries = 20
    hist = tmp_path / "OptView.hst"
    with sqlite3.connect(str(hist)) as db:
        db.execute("PRAGMA journal_mode=WAL")
        db.execute("CREATE TABLE unnamed (key TEXT PRIMARY KEY, value BLOB)")
        db.execute("INSERT INTO unnamed VALUES ('last', ?)", (pickle.dumps(entries - 1),))
    db.close()
    rep = str(write_report(tmp_path / "report.html"))
    writer = subprocess.Popen([sys.executable, "-c", WRITER, str(hist), "3", str(entries)],
                              stdout=subprocess.PIPE, text=True)
    failures, mixed, readings = [], [], 0
    try:
        assert writer.stdout.readline() == "writing\n"
        while writer.poll() is None:
            try:
                records = kelvane_base.read_opt_hst(str(hist), rep)
            except Exception as e:  # noqa: BLE001 - every failure is counted
                failures.append(f"{type(e).__name__}: {e}")
                continue
            readings += 1
            generations = {r["design_variables"].get("x") for r in records}
            if len(generations) > 1 or (records and len(records) != entries):
                mixed.append(sorted(generations, key=str))
        rounds = int(writer.stdout.readline())
    finally:
        writer.kill()
        writer.wait()
    assert rounds > 20 and readings > 20
    assert failures == [] and mixed == [], (len(failures), failures[:3], mixed[:3])


# Reads the history and report named by sys.argv[1:3] with the descriptors sys.argv[4]
# closed, and writes what came of it to the file sys.argv[3].
WITHOUT_DESCRIPTORS = """
import os, kelvane_base
out = os.open(sys.argv[3], os.O_WRONLY | os.O_CREAT | os.O_TRUNC)
for fd in map(int, sys.argv[4].split(",")):
    os.close(fd)
try:
    result = "read %d" % len(kelvane_base.read_opt_hst(sys.argv[1], sys.argv[2]))
except Exception as e:
    result = "%s %s" % (type(e).__name__, e)
os.write(out, result.encode())
os._exit(0)
"""


@pytest.mark.parametrize("closed", ["0", "1", "2", "0,1,2"])
def test_a_reading_with_standard_descriptors_closed(tmp_path, closed):
    """As with `python script.py <&-`, or a daemon that closed them."""
    hist = str(write_history(tmp_path / "OptView.hst", {"0": {"iter": 0}, "last": 0}))
    rep = str(write_report(tmp_path / "report.html"))
    out = tmp_path / "outcome"
    run = run_capped(WITHOUT_DESCRIPTORS, hist, rep, out, closed, timeout=60)
    assert run.returncode == 0, run.stderr[-2000:]
    assert out.read_text() == "read 1"


# A daemon thread reads the held history named by sys.argv[1] while the interpreter exits.
AT_EXIT = """
import threading, time, kelvane_base
threading.Thread(target=kelvane_base.read_opt_hst, args=sys.argv[1:3], daemon=True).start()
time.sleep(0.3)
"""


def test_the_interpreter_exits_normally_with_a_reading_under_way(tmp_path, held):
    hist = held(30)
    rep = str(write_report(tmp_path / "report.html"))
    outcomes = run_children(AT_EXIT, hist, rep, count=20, timeout=30)
    assert [code for code, _, _ in outcomes] == [0] * 20, outcomes


# A finalizer reads while the interpreter finalizes on the main thread: an object in a
# reference cycle whose __del__ runs the call in sys.argv[1] (a module function and its
# arguments, as JSON) and prints its outcome. Automatic collections are off, so that only the
# finalization's own collection finds the cycle; the script then ends as sys.argv[2] says.
FINALIZER_CALLS = """
import gc, json, os, kelvane_base
gc.set_threshold(0)
name, args = json.loads(sys.argv[1])
class Finalizer:
    def __del__(self, call=getattr(kelvane_base, name), args=args, write=os.write,
                finalizing=sys.is_finalizing):
        try:
            result = "returned %r" % (call(*args),)
        except BaseException as e:
            result = "raised %s" % type(e).__name__
        write(1, ("%s, finalizing: %s" % (result, finalizing())).encode())
cycle = Finalizer()
cycle.self = cycle
del cycle
exec(sys.argv[2])
"""


@pytest.mark.parametrize("ending, status", [("pass", 0), ("sys.exit(3)", 3)])
def test_a_finalizer_reads_while_the_interpreter_finalizes(tmp_path, held, ending, status):
    """The thread that finalizes goes on: each call returns what it returns at other times,
    and the process exits with its own status. Calls: read_opt_hst, also on a history that a
    writer holds for a second (its wait checks for signals), and another binding that lets go
    of the interpreter lock."""
    rep = str(write_report(tmp_path / "report.html"))
    plain = str(write_history(tmp_path / "plain.hst", {"0": {"iter": 0}, "last": 0}))
    (tmp_path / "case" / "0.0003").mkdir(parents=True)
    calls = [("read_opt_hst", [plain, rep]), ("read_opt_hst", [held(1.0), rep]),
             ("detect_latest_time_folder", [str(tmp_path / "case")])]
    for name, args in calls:
        outcomes = run_children(FINALIZER_CALLS, json.dumps([name, args]), ending, count=3,
                                timeout=60)
        result = getattr(kelvane_base, name)(*args)
        assert outcomes == [(status, "returned %r, finalizing: True" % (result,), "")] * 3, name


def test_the_host_collector_stays_as_the_host_sets_it(tmp_path, held):
    """The collector stays on while a reading waits for a writer, and a host that turns it
    off meanwhile finds it off afterwards."""
    hist = held(1.0)
    rep = str(write_report(tmp_path / "report.html"))
    done = {}
    reading = threading.Thread(
        target=lambda: done.update(records=kelvane_base.read_opt_hst(hist, rep)))
    assert gc.isenabled()
    try:
        reading.start()
        time.sleep(0.4)
        during = gc.isenabled()
        gc.disable()
        reading.join(20)
        after = gc.isenabled()
    finally:
        gc.enable()
    assert (during, after, len(done["records"])) == (True, False, 2)
