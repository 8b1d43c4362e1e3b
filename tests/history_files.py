"""Writers of the optimisation-history inputs as their real producers lay them out.

A history is written with sqlitedict as pyOptSparse writes OptView.hst: table `unnamed`
(key TEXT PRIMARY KEY, value BLOB), each value pickled. A driver scaling report is an HTML
page whose script assigns the data object after "var data =".
"""
import json
import pickle
import sqlite3

import sqlitedict


def write_history(path, items, protocol=pickle.HIGHEST_PROTOCOL):
    """Writes `items` (key -> value) into a history file at `path`, in their order."""
    def encode(value):
        return sqlite3.Binary(pickle.dumps(value, protocol=protocol))
    with sqlitedict.SqliteDict(str(path), tablename="unnamed", encode=encode,
                               autocommit=False) as db:
        for key, value in items.items():
            db[key] = value
        db.commit()
    return path


def write_many(path, items, protocol=pickle.HIGHEST_PROTOCOL):
    """Writes the same table as write_history with sqlite3 alone: quicker for many rows."""
    with sqlite3.connect(str(path)) as db:
        db.execute("CREATE TABLE IF NOT EXISTS unnamed (key TEXT PRIMARY KEY, value BLOB)")
        db.executemany("INSERT OR REPLACE INTO unnamed (key, value) VALUES (?, ?)",
                       ((key, pickle.dumps(value, protocol)) for key, value in items.items()))
    return path


def set_raw_value(path, key, blob):
    """Replaces the stored bytes under `key` (inserting the row when missing)."""
    with sqlite3.connect(str(path)) as db:
        db.execute("PRAGMA synchronous=OFF")
        db.execute("INSERT OR REPLACE INTO unnamed (key, value) VALUES (?, ?)", (key, blob))


def write_report(path, dv=(), con=(), obj=(), data=None, before="var data =\n",
                 after=";\n</script>\n<script>var other = {\"x\": 1};</script></html>\n"):
    """Writes a driver scaling report whose data holds the three tables (or `data` as given)."""
    if data is None:
        data = {"title": "", "dv_table": list(dv), "con_table": list(con),
                "obj_table": list(obj), "oflabels": []}
    text = data if isinstance(data, str) else json.dumps(data)
    path.write_text("<html><head><script>/* tabulator */ function f() {}\n" + before + text
                    + after, encoding="utf-8")
    return path


def row(name, scaler=None, adder=None, **extra):
    """One report row in the form OpenMDAO writes: each factor as a [value, size] summary."""
    out = {"name": name, "size": 1}
    if scaler is not None:
        out["scaler"] = scaler
    if adder is not None:
        out["adder"] = adder
    out.update(extra)
    return out
