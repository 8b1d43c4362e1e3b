"""Runs a small OpenMDAO optimisation and keeps its history as pyOptSparse lays it out.

Usage: python openmdao_history.py OUTDIR [PROTOCOL]

A ScipyOptimizeDriver (SLSQP) subclass records every function evaluation as a history entry
(xuser, funcs, fail, iter, time, isMajor) with the values the driver sees, that is in driver
scaling, and every gradient evaluation as an entry holding funcsSens that repeats iter and is
not major. OpenMDAO writes its driver scaling report. The model values of the same
evaluations (driver_scaling False) are kept as the truth in truth.json. OUTDIR then holds
history.hst, driver_scaling_report.html and truth.json. The design variables and responses
use every kind of scaling: per-element scaler and adder vectors, ref/ref0, ref, and scaler.
"""
import collections
import json
import os
import pathlib
import pickle
import shutil
import sqlite3
import sys
import time

import numpy as np
import openmdao.api as om
import sqlitedict


class OptProb:
    """Stands for pyOptSparse's own problem object: a class no plain-data reader admits."""

    def __init__(self, name):
        self.name = name


class RecordingDriver(om.ScipyOptimizeDriver):
    """SLSQP that also writes what pyOptSparse would record in its history file."""

    def _record_start(self, history):
        self.history = history
        self.counter = 0
        self.iteration = 0
        self.truth = []

    def _entry(self, entry):
        self.history[str(self.counter)] = entry
        self.history["last"] = self.counter
        self.counter += 1

    def _objfunc(self, x_new):
        result = super()._objfunc(x_new)
        scaled = self.get_design_var_values(driver_scaling=True)
        funcs = dict(self.get_objective_values(driver_scaling=True))
        funcs.update(self.get_constraint_values(driver_scaling=True))
        self._entry({"xuser": collections.OrderedDict((k, np.array(v, dtype=float))
                                                      for k, v in scaled.items()),
                     "funcs": {k: np.array(v, dtype=float) for k, v in funcs.items()},
                     "fail": False, "iter": self.iteration, "time": time.time(),
                     "isMajor": True})
        model = dict(self.get_objective_values(driver_scaling=False))
        model.update(self.get_constraint_values(driver_scaling=False))
        self.truth.append({
            "iteration": self.iteration,
            "design_variables": {k: np.asarray(v, dtype=float).tolist()
                                 for k, v in self.get_design_var_values(driver_scaling=False).items()},
            "functions": {k: np.asarray(v, dtype=float).tolist() for k, v in model.items()},
        })
        self.iteration += 1
        return result

    def _gradfunc(self, x_new):
        grad = super()._gradfunc(x_new)
        self._entry({"funcsSens": {"f": {"x": np.array(grad, dtype=float).reshape(1, -1)}},
                     "iter": self.iteration - 1, "isMajor": False, "fail": False})
        return grad


def run(outdir, protocol=pickle.HIGHEST_PROTOCOL):
    outdir = pathlib.Path(outdir).absolute()
    outdir.mkdir(parents=True, exist_ok=True)
    history_path = outdir / "history.hst"
    if history_path.exists():
        history_path.unlink()
    work = outdir / "work"
    work.mkdir(exist_ok=True)
    cwd = os.getcwd()
    os.chdir(work)
    try:
        prob = om.Problem(name="hist_p%d" % protocol)
        prob.model.add_subsystem("c", om.ExecComp(
            ["f = (x[0] - 3.0)**2 + (x[1] + 1.0)**2 + (y - 2.0)**2",
             "g = x[0] + x[1] + y",
             "h = 2.0 * x"], x=np.ones(2), h=np.ones(2)), promotes=["*"])
        prob.model.add_design_var("x", lower=-10.0, upper=10.0, scaler=np.array([2.0, 4.0]),
                                  adder=np.array([1.0, 0.5]))
        prob.model.add_design_var("y", lower=-10.0, upper=10.0, ref=3.0, ref0=1.0)
        prob.model.add_objective("f", ref=10.0)
        prob.model.add_constraint("g", upper=1.0, scaler=0.5)
        prob.model.add_constraint("h", upper=5.0, ref=8.0)
        driver = prob.driver = RecordingDriver(optimizer="SLSQP", tol=1e-9, disp=False)

        def encode(value):
            return sqlite3.Binary(pickle.dumps(value, protocol=protocol))
        with sqlitedict.SqliteDict(str(history_path), tablename="unnamed", encode=encode,
                                   autocommit=False) as history:
            driver._record_start(history)
            prob.setup()
            prob.run_driver()
            history["objInfo"] = collections.OrderedDict(f={"scale": 0.1})
            history["varInfo"] = collections.OrderedDict(x={"lower": -10.0}, y={"lower": -10.0})
            history["conInfo"] = collections.OrderedDict(g={"upper": 1.0}, h={"upper": 5.0})
            history["metadata"] = {"version": "2.10", "optimizer": "SLSQP"}
            history["optProb"] = OptProb("hist")
            history.commit()
        report = next(work.glob("**/driver_scaling_report.html"))
        shutil.copyfile(report, outdir / "driver_scaling_report.html")
        (outdir / "truth.json").write_text(json.dumps(driver.truth))
    finally:
        os.chdir(cwd)
        shutil.rmtree(work, ignore_errors=True)
    return outdir


if __name__ == "__main__":
    run(sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else pickle.HIGHEST_PROTOCOL)
