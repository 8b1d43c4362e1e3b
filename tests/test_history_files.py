"""History files that are not what they seem, and histories in use: named pipes, tables that
compute their rows, write-ahead logs, and writers that hold the file. Where a hang or a
blow-up is what is tested, the reading runs in a child interpreter under a memory cap and a
time limit."""
import os
import pickle
import sqlite3
import subprocess
import sys

import pytest

import kelvane_base

from capped_child import run_capped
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
], ids=["recursive-view", "blob-view", "long-view", "generated-column", "virtual-table"])
def test_tables_that_compute_their_rows_fail_with_a_database_error(tmp_path, sql, message):
    hist = history_made_by(tmp_path / "OptView.hst", sql)
    assert os.path.getsize(hist) < 40_000  # a few pages
    assert read_in_child(hist, write_report(tmp_path / "report.html")) == message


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
start = time.monotonic()
threading.Timer(0.5, os.kill, (os.getpid(), signal.SIGINT)).start()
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
    assert float(seconds) < 4.0  # the wait alone would last 5 s
