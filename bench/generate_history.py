"""Writes a pyOptSparse-style optimisation history and its driver scaling report.

Each iteration holds a function entry (xuser with two design variables, funcs with two
scalars and a 50-element constraint, isMajor, iter, time, fail) and a gradient entry
(funcsSens with the Jacobian blocks, iter repeated, not major), pickled by sqlitedict as
pyOptSparse writes them. 2,000 iterations give about 22 MB.

    python bench/generate_history.py OUTDIR [iterations]
"""
import collections
import json
import pathlib
import pickle
import sqlite3
import sys

import numpy as np
import sqlitedict

DESIGN = {"twist": 20, "shape": 100}
FUNCS = {"cd": 1, "cl": 1, "thickness": 50}


def write(outdir, iterations=2000):
    outdir = pathlib.Path(outdir)
    outdir.mkdir(parents=True, exist_ok=True)
    hist = outdir / "OptView.hst"
    if hist.exists():
        hist.unlink()
    rng = np.random.default_rng(7)

    def encode(value):
        return sqlite3.Binary(pickle.dumps(value, protocol=pickle.HIGHEST_PROTOCOL))
    with sqlitedict.SqliteDict(str(hist), tablename="unnamed", encode=encode,
                               autocommit=False) as db:
        counter = 0
        for it in range(iterations):
            db[str(counter)] = {
                "xuser": collections.OrderedDict((n, rng.random(k)) for n, k in DESIGN.items()),
                "funcs": {n: rng.random(k) if k > 1 else float(rng.random()) for n, k in FUNCS.items()},
                "fail": False, "iter": it, "time": float(it), "isMajor": True}
            counter += 1
            db[str(counter)] = {
                "funcsSens": {f: {d: rng.random((k, n)) for d, n in DESIGN.items()}
                              for f, k in FUNCS.items() if f != "thickness"}
                | {"thickness": {"twist": rng.random((50, 20))}},
                "iter": it, "isMajor": False, "fail": False}
            counter += 1
        db["last"] = counter - 1
        db["objInfo"] = collections.OrderedDict(cd={"scale": 100.0})
        db["varInfo"] = collections.OrderedDict((n, {"scale": 1.0}) for n in DESIGN)
        db["conInfo"] = collections.OrderedDict(cl={}, thickness={})
        db["metadata"] = {"optimizer": "SNOPT"}
        db.commit()
    rows = {
        "dv_table": [{"name": "twist", "scaler": [0.1, 1], "adder": [0.0, 1]},
                     {"name": "shape", "scaler": [2.0, 1], "adder": [-0.5, 1]}],
        "obj_table": [{"name": "cd", "scaler": [100.0, 1], "adder": ["", 1]}],
        "con_table": [{"name": "cl", "scaler": [1.0, 1], "adder": [-0.5, 1]},
                      {"name": "thickness", "scaler": [4.0, 1], "adder": ["", 1]}],
    }
    report = outdir / "driver_scaling_report.html"
    report.write_text("<html><script>\nvar data = " + json.dumps(rows) + ";\n</script></html>\n")
    return hist, report


if __name__ == "__main__":
    write(sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 2000)
