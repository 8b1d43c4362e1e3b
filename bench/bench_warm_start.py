"""Speed of the warm start's copy route against a plain-Python staging with shutil.copy2.

Builds a finished source case whose latest time folder holds six large fields and a
destination case on the same mesh, then stages the fields again and again:
  kelvane - kelvane_base.stage_warm_start_field (copy_file_range/sendfile, temporary file
            and rename per field)
  python  - the same steps in plain Python: list 0/, remove the field and its twin,
            shutil.copy2 from the source time folder
Before each timed staging the destination gets its small fresh fields back and the file
system is synced (untimed); the order of the two sides alternates per round. Prints the
median time and throughput of each and the ratio kelvane/python speed.

usage: python bench_warm_start.py [--size-mb 200] [--fields 6] [--rounds 5] [--dir DIR]
"""
import argparse
import os
import pathlib
import shutil
import statistics
import tempfile
import time

import kelvane_base

FIELD_NAMES = ["U", "p", "k", "omega", "nut", "T", "nuTilda", "alphat"]


def python_staging(src_time_dir, dst_zero_dir):
    """The copy route written directly in Python, as a skill would without the library."""
    staged = []
    bases = sorted({n[:-3] if n.endswith(".gz") else n for n in os.listdir(dst_zero_dir)
                    if not os.path.isdir(os.path.join(dst_zero_dir, n))})
    for base in bases:
        for name in (base + ".gz", base):
            source = os.path.join(src_time_dir, name)
            if os.path.isfile(source):
                for old in (base, base + ".gz"):
                    if os.path.isfile(os.path.join(dst_zero_dir, old)):
                        os.remove(os.path.join(dst_zero_dir, old))
                shutil.copy2(source, os.path.join(dst_zero_dir, name))
                staged.append(base)
                break
    return staged


def make_cases(root, size_mb, count):
    block = os.urandom(1 << 20)
    names = FIELD_NAMES[:count]
    for case in ("src", "dst_kelvane", "dst_python"):
        (root / case / "constant/polyMesh").mkdir(parents=True)
        (root / case / "constant/polyMesh/points").write_text("(0 0 0)\n")
        (root / case / "0").mkdir()
    (root / "src/0.5").mkdir()
    for name in names:
        with open(root / "src/0.5" / name, "wb") as f:
            for _ in range(size_mb):
                f.write(block)
        for case in ("dst_kelvane", "dst_python"):
            (root / case / "0" / name).write_text("uniform 0\n")
    return names


def reset_destination(zero_dir, names):
    for name in os.listdir(zero_dir):
        os.remove(zero_dir / name)
    for name in names:
        (zero_dir / name).write_text("uniform 0\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--size-mb", type=int, default=200)
    parser.add_argument("--fields", type=int, default=6)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--dir", default=None, help="parent folder of the scratch cases, created when missing")
    args = parser.parse_args()
    total = args.size_mb * args.fields * (1 << 20)
    if args.dir is not None:
        os.makedirs(args.dir, exist_ok=True)
    root = pathlib.Path(tempfile.mkdtemp(prefix="kelvane-bench-warm-", dir=args.dir))
    try:
        names = make_cases(root, args.size_mb, args.fields)
        src_time = str(root / "src/0.5")
        times = {"kelvane": [], "python": []}
        sides = {
            "kelvane": lambda: kelvane_base.stage_warm_start_field("src", str(root),
                                                                   str(root / "dst_kelvane")),
            "python": lambda: python_staging(src_time, str(root / "dst_python/0")),
        }
        for round_index in range(args.rounds):
            order = list(sides) if round_index % 2 == 0 else list(reversed(sides))
            for side in order:
                # Each round stages into a destination as a fresh case holds it, with no
                # dirty pages left from the round before, so neither side inherits work.
                reset_destination(root / ("dst_" + side) / "0", names)
                os.sync()
                started = time.perf_counter()
                sides[side]()
                times[side].append(time.perf_counter() - started)
        for name in names:
            assert os.path.getsize(root / "dst_kelvane/0" / name) == args.size_mb << 20
        print("%d fields of %d MB, %d rounds" % (args.fields, args.size_mb, args.rounds))
        for side, values in times.items():
            median = statistics.median(values)
            print("%-8s median %.3f s  best %.3f s  %.2f GB/s" % (
                side, median, min(values), total / median / 1e9))
        ratio = statistics.median(times["python"]) / statistics.median(times["kelvane"])
        print("kelvane speed / python speed: %.2f" % ratio)
    finally:
        shutil.rmtree(root)


if __name__ == "__main__":
    main()
