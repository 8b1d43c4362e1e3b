"""Benchmark of read_opt_hst against plain-Python readings of the same history.

Generates a 2,000-iteration history (about 22 MB, gradients included) with
bench/generate_history.py, then times three readings that give the same records:
read_opt_hst (plain-data decoding); plain Python with sqlite3 (one query), unrestricted
pickle.loads and numpy; and the dictionary interface a user of the history layout would use
(sqlitedict, one look-up per key) with the same conversion.

    python bench/bench_history.py [work_dir] [iterations]
"""
import json
import os
import pickle
import sqlite3
import statistics
import sys
import tempfile
import time

import numpy as np
import sqlitedict

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import kelvane_base  # noqa: E402
from generate_history import write  # noqa: E402


def scaling_table(report):
    text = open(report, encoding="utf-8", errors="ignore").read()
    start = text.index("var data =") + len("var data =")
    data, _ = json.JSONDecoder().raw_decode(text[start:].lstrip())
    table = {}
    for name in ("dv_table", "con_table", "obj_table"):
        for row in data.get(name, []):
            if not row.get("name"):
                continue
            factors = []
            for member, fallback in (("scaler", 1.0), ("adder", 0.0)):
                value = row.get("total_" + member, row.get(member))
                if isinstance(value, list) and len(value) == 2 and isinstance(value[1], int):
                    value = value[0]
                factors.append(fallback if value is None or value == "" else value)
            table[row["name"]] = factors
    return table


def records_from(get, keys, report):
    """The records of a history whose values `get(key)` returns, as read_opt_hst builds them."""
    scaling = scaling_table(report)

    def physical(name, value):
        scaler, adder = scaling.get(name, (1.0, 0.0))
        with np.errstate(all="ignore"):
            out = np.asarray(value, dtype=float) / np.asarray(scaler, dtype=float) - np.asarray(
                adder, dtype=float)
        return float(out.reshape(-1)[0]) if out.size == 1 else out.tolist()

    n_keys = int(get("last")) + 1 if "last" in keys else 0
    first = get("0") if "0" in keys else None
    major = first is not None and "isMajor" in first
    objectives = set(get("objInfo")) if "objInfo" in keys else set()
    records = {}
    for k in range(n_keys):
        if str(k) not in keys:
            continue
        entry = get(str(k))
        if major and not entry.get("isMajor", False):
            continue
        it = int(entry.get("iter", k))
        record = records.setdefault(it, {"iteration": it, "design_variables": {}, "functions": {},
                                         "objectives": {}, "constraints": {}})
        for name, value in entry.get("xuser", {}).items():
            record["design_variables"][name] = physical(name, value)
        for name, value in entry.get("funcs", {}).items():
            value = physical(name, value)
            record["functions"][name] = value
            record["objectives" if name in objectives else "constraints"][name] = value
    return [records[i] for i in sorted(records)]


def plain_python(hist, report):
    with sqlite3.connect(hist) as db:
        rows = db.execute("SELECT key, value FROM unnamed").fetchall()
    values = {key: pickle.loads(value) for key, value in rows
              if key.isdigit() or key in ("last", "objInfo")}
    return records_from(values.__getitem__, values, report)


def per_key_dictionary(hist, report):
    with sqlitedict.SqliteDict(hist, tablename="unnamed", flag="r") as db:
        keys = set(db.keys())
        return records_from(db.__getitem__, keys, report)


def timed(function, hist, report, repeat):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        result = function(hist, report)
        times.append(time.perf_counter() - start)
    return min(times), statistics.median(times), result


def main():
    work = sys.argv[1] if len(sys.argv) > 1 else tempfile.mkdtemp(prefix="bench_history_")
    iterations = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
    hist, report = write(work, iterations)
    hist, report = str(hist), str(report)
    print("history: %s, %.1f MB, %d iterations" % (hist, os.path.getsize(hist) / 1e6, iterations))
    runs = [("read_opt_hst", kelvane_base.read_opt_hst, 7),
            ("plain Python (sqlite3, pickle.loads, numpy)", plain_python, 5),
            ("per-key dictionary (sqlitedict)", per_key_dictionary, 3)]
    results = {}
    for name, function, repeat in runs:
        best, median, records = timed(function, hist, report, repeat)
        results[name] = (best, records)
        print("%-46s best %.3f s  median %.3f s" % (name, best, median))
    ours = results["read_opt_hst"][1]
    for name, (_, records) in results.items():
        assert records == ours, name + " gives other records"
    base = results["read_opt_hst"][0]
    print("plain Python / read_opt_hst: %.2fx" % (results[runs[1][0]][0] / base))
    print("per-key dictionary / read_opt_hst: %.2fx" % (results[runs[2][0]][0] / base))


if __name__ == "__main__":
    main()
