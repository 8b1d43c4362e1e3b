"""Throughput and peak memory of the log analyses on large logs.

For each log size, runs in separate processes (so that each peak memory is its own):
  kelvane   - BaseSkill.parse_simulation_log / parse_mesh_log of kelvane_base
  python re - the same patterns with the host's re, the straightforward way
  cat       - `cat LOG > /dev/null`, the cost of reading the file at all
and prints wall time, throughput and the peak resident memory of the process. The page
cache is warmed before timing. The results of kelvane and of plain re are compared.

usage: python bench_logs.py [--sizes 10,200] [--dir /tmp/kelvane-bench] [--repeat 3]
"""
import argparse
import hashlib
import json
import os
import pathlib
import re
import resource
import subprocess
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
FIELDS = ["U0", "U1", "U2", "he", "p", "nuTilda"]
NUMBER = r"[\d.eE+\-]++(?![nN][aA][nN]|[iI][nN][fF])"
COEFFICIENT = (r"^{name}:\s*(" + NUMBER + r")(?:\s+\w+:\s*(" + NUMBER + r"))?(?:\s+std:\s*("
               + NUMBER + r"))?(?:\s+slope:\s*(" + NUMBER + r"))?")
FIGURE = r"([\d.]+(?:[eE][+\-]?\d+)?)"


def python_simulation_log(path):
    with open(path, "r", encoding="utf-8", errors="ignore") as f:
        text = f.read()
    found = {n: re.findall(COEFFICIENT.replace("{name}", n), text, re.MULTILINE)
             for n in ("CD", "CL", "CM")}
    values = {n: [float(m[0]) for m in found[n]] for n in found}
    time_op = {n: [float(m[1]) for m in found[n] if m[1]] for n in found}
    last = {}
    for group, key in ((2, "stddev"), (3, "slope")):
        for n in ("CD", "CL"):
            last[f"{n.lower()}_{key}"] = None
            for m in found[n]:
                if m[group]:
                    last[f"{n.lower()}_{key}"] = float(m[group])
    init_res = {f: [float(v) for v in re.findall(r"^" + f + r"\s+initRes:\s*(" + NUMBER + ")",
                                                 text, re.MULTILINE)] for f in FIELDS}
    return {
        "cd": values["CD"], "cl": values["CL"], "cm": values["CM"],
        "cd_inst": values["CD"], "cl_inst": values["CL"], "cm_inst": values["CM"],
        "cd_time_op": time_op["CD"], "cl_time_op": time_op["CL"], "cm_time_op": time_op["CM"],
        "cd_stddev": last["cd_stddev"], "cl_stddev": last["cl_stddev"],
        "cd_slope": last["cd_slope"], "cl_slope": last["cl_slope"], "init_res": init_res,
        "has_nan_inf": re.search(r"\b(nan|inf)\b", text, re.IGNORECASE) is not None,
        "n_primal_runs": len(re.findall(r"Running Primal Solver\s+\d+", text)),
    }


def python_mesh_log(path):
    with open(path, "r", encoding="utf-8", errors="ignore") as f:
        text = f.read()

    def last(pattern, flags=0):
        found = list(re.finditer(pattern, text, flags))
        return found[-1] if found else None

    cells = last(r"^\s+cells:\s+(\d+)", re.MULTILINE)
    nonortho = last(r"Mesh non-orthogonality Max:\s+" + FIGURE + r"\s+average:\s+" + FIGURE)
    severe = last(r"Number of severely non-orthogonal.*?:\s*(\d+)")
    skewness = last(r"Max skewness\s*=\s*" + FIGURE)
    aspect = last(r"Max aspect ratio\s*[:=]\s*" + FIGURE)
    current = severe and not (nonortho and severe.start() < nonortho.start())
    return {
        "n_cells": int(cells.group(1)) if cells else None,
        "max_nonorthogonality": float(nonortho.group(1)) if nonortho else None,
        "avg_nonorthogonality": float(nonortho.group(2)) if nonortho else None,
        "severe_nonorthogonal_faces": int(severe.group(1)) if current else 0,
        "max_skewness": float(skewness.group(1)) if skewness else None,
        "max_aspect_ratio": float(aspect.group(1)) if aspect else None,
    }


def child(method, kind, path):
    """Runs one analysis in this process and prints its time, peak memory and result digest."""
    if method == "kelvane":
        import kelvane_base
        skill = kelvane_base.BaseSkill("bench", "", {})
        parse = skill.parse_simulation_log if kind == "flow" else skill.parse_mesh_log
    else:
        parse = python_simulation_log if kind == "flow" else python_mesh_log
    baseline = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    start = time.perf_counter()
    result = parse(path)
    seconds = time.perf_counter() - start
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    digest = hashlib.sha256(repr(result).encode()).hexdigest()
    print(json.dumps({"seconds": seconds, "peak_kb": peak, "baseline_kb": baseline,
                      "digest": digest}))


def run_child(method, kind, path):
    out = subprocess.run([sys.executable, __file__, "--child", method, kind, str(path)],
                         check=True, capture_output=True, text=True).stdout
    return json.loads(out)


def run_cat(path):
    start = time.perf_counter()
    with open(os.devnull, "wb") as null:
        process = subprocess.Popen(["cat", str(path)], stdout=null)
        _, status, usage = os.wait4(process.pid, 0)
    seconds = time.perf_counter() - start
    assert status == 0
    return {"seconds": seconds, "peak_kb": usage.ru_maxrss, "baseline_kb": 0, "digest": ""}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sizes", default="10,200")
    parser.add_argument("--dir", default="/tmp/kelvane-bench")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--child", nargs=3)
    args = parser.parse_args()
    if args.child:
        child(*args.child)
        return
    work = pathlib.Path(args.dir)
    work.mkdir(parents=True, exist_ok=True)
    print(f"{'log':<16}{'method':<11}{'seconds':>9}{'MB/s':>9}{'vs re':>8}"
          f"{'peak MB':>9}{'peak/size':>10}{'base MB':>9}")
    for size in [float(s) for s in args.sizes.split(",")]:
        for kind in ("flow", "mesh"):
            path = work / f"{kind}_{size:g}MB.log"
            if not path.exists():
                subprocess.run([sys.executable, str(HERE / "generate_logs.py"), kind, str(size),
                                str(path)], check=True)
            mb = path.stat().st_size / 1e6
            run_cat(path)  # warm the page cache
            rows = {
                "kelvane": min((run_child("kelvane", kind, path) for _ in range(args.repeat)),
                               key=lambda r: r["seconds"]),
                "python re": run_child("python", kind, path),
                "cat": min((run_cat(path) for _ in range(args.repeat)),
                           key=lambda r: r["seconds"]),
            }
            if rows["kelvane"]["digest"] != rows["python re"]["digest"]:
                print(f"!! {path.name}: kelvane and python re disagree")
            for method, r in rows.items():
                speedup = rows["python re"]["seconds"] / r["seconds"]
                print(f"{path.name:<16}{method:<11}{r['seconds']:>9.3f}{mb / r['seconds']:>9.0f}"
                      f"{speedup:>7.1f}x{r['peak_kb'] / 1024:>9.0f}"
                      f"{r['peak_kb'] * 1024 / 1e6 / mb:>10.2f}{r['baseline_kb'] / 1024:>9.0f}")


if __name__ == "__main__":
    main()
