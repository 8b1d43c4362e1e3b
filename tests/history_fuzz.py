"""Differential fuzzing of the history decoding against the host's unpickler.

Usage: python history_fuzz.py PROTOCOL SEED COUNT FOLDER

Mutates a pickled history entry COUNT times (bytes changed, deleted, inserted and copied;
FRAME opcodes inserted, split and moved; memo references inserted, changed and repeated),
stores each stream as entry 0 of a history in FOLDER and reads it with read_opt_hst, under
the memory cap that the caller sets. Each stream is written to FOLDER/current.bin first, so
that a crash leaves the stream that caused it behind.

Each stream that the decoding reads is also read by a reference: the host's pure-Python
unpickler, which refuses any opcode that crosses a frame's end, with recording stand-ins
for numpy's names, and numpy building the arrays from what was recorded. The records that
the algorithm of read_opt_hst makes of the reference value must equal the decoding's. Prints
one JSON line: the streams tried, the outcomes, the disagreements (stream in hex, what the
decoding gave and what the reference gave) and the seconds taken.
"""
import collections
import functools
import io
import json
import math
import os
import pathlib
import pickle
import pickletools
import random
import sqlite3
import sys
import time

import numpy as np

import kelvane_base
from history_files import write_history, write_report


def base_entry():
    shared = [1.5, 2.5]
    return {"xuser": collections.OrderedDict(x=np.arange(3.0), y=np.array([[1.5, 2.5]], order="F"),
                                             s=shared, t=(shared, shared)),
            "funcs": {"f": np.float64(2.0), "g": np.array([1, 2], dtype=np.int32), "h": shared},
            "funcsSens": {"f": {"x": np.ones((1, 3))}}, "iter": 4, "isMajor": True,
            "fail": False, "time": 1.5, "flag": np.bool_(True)}


# --- Mutations -----------------------------------------------------------------------------

def boundaries(blob):
    """The offsets at which opcodes begin, as far as the stream parses."""
    return list(opcode_starts(bytes(blob)))


@functools.lru_cache(maxsize=16)
def opcode_starts(stream):
    offsets = []
    try:
        for _, _, pos in pickletools.genops(stream):
            offsets.append(pos)
    except Exception:
        pass
    return tuple(offsets) or (0,)


def frame(length):
    return b"\x95" + length.to_bytes(8, "little")


def insert_frame(rng, blob):
    """A FRAME at an opcode's start, ending at another opcode's start or anywhere."""
    starts = boundaries(blob)
    at = rng.choice(starts)
    ends = [s for s in starts if s >= at] + [len(blob)]
    end = rng.choice(ends) if rng.random() < 0.6 else rng.randrange(at, len(blob) + 1)
    blob[at:at] = frame(end - at)


def split_frame(rng, blob):
    """Ends a FRAME early (at an opcode's start or within one) and frames the rest anew."""
    frames = [pos for pos in boundaries(blob) if blob[pos] == 0x95]
    if not frames:
        return insert_frame(rng, blob)
    at = rng.choice(frames)
    length = int.from_bytes(blob[at + 1:at + 9], "little")
    body = at + 9
    cut = rng.randrange(0, max(1, min(length, len(blob) - body)) + 1)
    blob[at + 1:at + 9] = cut.to_bytes(8, "little")
    rest = max(0, min(length, len(blob) - body) - cut)
    if rest:
        rest += rng.choice([0, 0, 1, -1, 8])  # now and then a frame that ends elsewhere
    blob[body + cut:body + cut] = frame(rest)


def move_frame(rng, blob):
    """Takes a FRAME header out and puts it at another opcode's start."""
    frames = [pos for pos in boundaries(blob) if blob[pos] == 0x95]
    if not frames:
        return insert_frame(rng, blob)
    at = rng.choice(frames)
    header = blob[at:at + 9]
    del blob[at:at + 9]
    to = rng.choice(boundaries(blob))
    blob[to:to] = header


def memo_reference(rng, blob):
    """Inserts a memo reference (BINGET, LONG_BINGET, GET, DUP) or a memo write (BINPUT,
    LONG_BINPUT, MEMOIZE), changes a reference's index, or repeats one."""
    starts = boundaries(blob)
    refs = [p for p in starts if blob[p] in (0x68, 0x6A, 0x71, 0x72)]  # h j q r
    action = rng.random()
    if refs and action < 0.35:
        at = rng.choice(refs)
        width = 1 if blob[at] in (0x68, 0x71) else 4
        index = rng.choice([0, 1, 2, rng.randrange(256), rng.randrange(1 << (8 * width))])
        blob[at + 1:at + 1 + width] = (index % (1 << (8 * width))).to_bytes(width, "little")
    elif refs and action < 0.5:
        at = rng.choice(refs)
        piece = blob[at:at + (2 if blob[at] in (0x68, 0x71) else 5)]
        blob[at:at] = piece * rng.randint(1, 40)
    else:
        index = rng.choice([0, 1, 2, 3, rng.randrange(64), rng.randrange(len(blob) + 8)])
        op = rng.choice([b"h" + bytes([index % 256]), b"j" + index.to_bytes(4, "little"),
                         b"g%d\n" % index, b"2", b"\x94", b"q" + bytes([index % 256]),
                         b"r" + index.to_bytes(4, "little"), b"h" + bytes([index % 256]) + b"2"])
        at = rng.choice(starts)
        blob[at:at] = op


def byte_change(rng, blob):
    pos = rng.randrange(len(blob))
    action = rng.random()
    if action < 0.5:
        blob[pos] = rng.randrange(256)
    elif action < 0.7:
        del blob[pos:pos + rng.randint(1, 8)]
    elif action < 0.9:
        blob[pos:pos] = bytes(rng.randrange(256) for _ in range(rng.randint(1, 8)))
    else:
        blob[pos:pos + 1] = blob[rng.randrange(len(blob)):][:rng.randint(1, 16)]


MUTATIONS = [(byte_change, 0.45), (insert_frame, 0.15), (split_frame, 0.1), (move_frame, 0.1),
             (memo_reference, 0.2)]


def unframed(stream):
    """`stream` without its FRAME opcodes: the same opcodes, read straight on."""
    out, last = bytearray(), 0
    for opcode, _, pos in pickletools.genops(stream):
        if opcode.name == "FRAME":
            out += stream[last:pos]
            last = pos + 9
    return bytes(out + stream[last:])


def mutated(rng, base):
    blob = bytearray(base)
    for _ in range(rng.randint(1, 4)):
        mutation = rng.choices([m for m, _ in MUTATIONS], [w for _, w in MUTATIONS])[0]
        if len(blob) > 1:
            mutation(rng, blob)
    return bytes(blob)


# --- The reference reading -----------------------------------------------------------------

class Recorded:
    """A call of one of numpy's names, with its arguments and the state BUILD gave it."""

    def __init__(self, kind, args):
        self.kind, self.args, self.state = kind, args, None

    def __setstate__(self, state):
        self.state = state


class Name:
    def __init__(self, kind):
        self.kind = kind

    def __call__(self, *args):
        return Recorded(self.kind, args)


# The calls that the decoding answers at once; any other call of these names gives what it
# refuses once it meets it in the value, as the decoding's placeholders do.
def encode(*args):
    if len(args) == 2 and type(args[0]) is str and args[1] == "latin1":
        return args[0].encode("latin1")
    return Recorded("refused", args)


def empty_bytes(*args):
    return Recorded("refused", args) if args else b""


class OrderedDict(collections.OrderedDict):
    def __new__(cls, *args, **kwargs):
        if args or kwargs:
            return Recorded("refused", args)
        return super().__new__(cls)

    def __init__(self, *args, **kwargs):
        super().__init__()


NAMES = {("collections", "OrderedDict"): OrderedDict, ("_codecs", "encode"): encode,
         ("__builtin__", "bytes"): empty_bytes,
         ("numpy", "ndarray"): Name("ndarray"), ("numpy", "dtype"): Name("dtype")}
for core in ("numpy.core", "numpy._core"):
    NAMES[(core + ".multiarray", "_reconstruct")] = Name("reconstruct")
    NAMES[(core + ".multiarray", "scalar")] = Name("scalar")
    NAMES[(core + ".numeric", "_frombuffer")] = Name("frombuffer")


class Reference(pickle._Unpickler):
    def find_class(self, module, name):
        if (module, name) not in NAMES:
            raise pickle.UnpicklingError("%s.%s is not plain data" % (module, name))
        return NAMES[(module, name)]

    # The C unpickler does nothing at all for APPENDS and ADDITEMS with no items after the
    # mark; the pure-Python one still looks for the append or add method.
    dispatch = dict(pickle._Unpickler.dispatch)

    def load_appends(self):
        items = self.pop_mark()
        if not items:
            return
        target = self.stack[-1]
        if hasattr(target, "extend"):
            target.extend(items)
        else:
            for item in items:
                target.append(item)
    dispatch[pickle.APPENDS[0]] = load_appends

    def load_additems(self):
        items = self.pop_mark()
        if items:
            for item in items:
                self.stack[-1].add(item)
    dispatch[pickle.ADDITEMS[0]] = load_additems


def numpy_value(recorded):
    if recorded.kind == "refused":
        raise pickle.UnpicklingError("a refused call is part of the value")
    if recorded.kind == "dtype":
        order = recorded.state[1] if recorded.state else "="
        return np.dtype(order + recorded.args[0])
    if recorded.kind == "scalar":
        return np.frombuffer(recorded.args[1], numpy_value(recorded.args[0]))[0]
    if recorded.kind == "reconstruct":
        _, shape, dtype, fortran, data = recorded.state
        order = "F" if fortran else "C"
    else:
        data, dtype, shape, order = recorded.args
    flat = np.frombuffer(data, numpy_value(dtype)).copy()
    return flat.reshape(shape, order="F" if order == "F" else "C")


def plain(value, seen):
    """`value` with each recorded numpy call turned into numpy's object; sharing kept."""
    if id(value) in seen:
        return seen[id(value)]
    if isinstance(value, Recorded):
        out = seen[id(value)] = numpy_value(value)
    elif type(value) is list:
        out = seen[id(value)] = []
        out.extend(plain(item, seen) for item in value)
    elif type(value) is tuple:
        out = seen[id(value)] = tuple(plain(item, seen) for item in value)
    elif isinstance(value, dict):
        out = seen[id(value)] = collections.OrderedDict() if isinstance(
            value, OrderedDict) else {}
        for key, item in value.items():
            out[key] = plain(item, seen)
    else:
        out = value
    return out


def physical(value):
    with np.errstate(all="ignore"):
        out = np.asarray(value, dtype=float) / 1.0 - 0.0
    return float(out.reshape(-1)[0]) if out.size == 1 else out.tolist()


def reference_records(blob):
    """The records of a history {"0": <blob>, "last": 0} with an empty report, the entry
    read by the reference."""
    entry = plain(Reference(io.BytesIO(blob)).load(), {})
    if "isMajor" in entry and not entry.get("isMajor", False):
        return []
    record = {"iteration": int(entry.get("iter", 0)), "design_variables": {}, "functions": {},
              "objectives": {}, "constraints": {}}
    for name, value in entry.get("xuser", {}).items():
        record["design_variables"][name] = physical(value)
    for name, value in entry.get("funcs", {}).items():
        record["functions"][name] = record["constraints"][name] = physical(value)
    return [record]


# The host's C unpickler parses number lines with C's strtol and strtod, which stop at a NUL
# byte and read "010" as octal; the pure-Python one uses int() and float(). A stream that only
# these tell apart is no disagreement between the decoding and the unpickler.
PARSE_DIFFERENCES = ("invalid literal for int()", "could not convert string to float")


def same(a, b):
    """Equality that takes NaN for NaN and tells 0.0 from -0.0 and 1 from 1.0."""
    if type(a) is not type(b):
        return False
    if isinstance(a, float):
        return (math.isnan(a) and math.isnan(b)) or (a == b and math.copysign(1, a) ==
                                                      math.copysign(1, b))
    if isinstance(a, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, dict):
        return list(a) == list(b) and all(same(a[k], b[k]) for k in a)
    return a == b


def main():
    protocol, seed, count, folder = (int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]),
                                     pathlib.Path(sys.argv[4]))
    hist = write_history(folder / "fuzz.hst", {"last": 0})
    rep = str(write_report(folder / "report.html"))
    writer = sqlite3.connect(str(hist), isolation_level=None)
    writer.execute("PRAGMA synchronous=OFF")
    current = os.open(folder / "current.bin", os.O_WRONLY | os.O_CREAT, 0o644)
    base = pickle.dumps(base_entry(), protocol=protocol)
    bases = [base, unframed(base)]  # the same, for protocols 4 and 5
    rng = random.Random(seed)
    outcomes = collections.Counter()
    disagreements = []
    start = time.perf_counter()
    for _ in range(count):
        blob = mutated(rng, rng.choice(bases))
        os.ftruncate(current, 0)
        os.pwrite(current, blob, 0)
        writer.execute("INSERT OR REPLACE INTO unnamed (key, value) VALUES ('0', ?)", (blob,))
        try:
            ours = kelvane_base.read_opt_hst(str(hist), rep)
        except Exception as e:
            outcomes[type(e).__name__] += 1
            continue
        outcomes["read"] += 1
        try:
            theirs = reference_records(blob)
        except ValueError as e:
            if str(e).startswith(PARSE_DIFFERENCES):
                outcomes["read, numbers parsed apart"] += 1
                continue
            theirs = "%s: %s" % (type(e).__name__, e)
        except Exception as e:
            theirs = "%s: %s" % (type(e).__name__, e)
        if not same(ours, theirs):
            disagreements.append({"stream": blob.hex(), "ours": repr(ours)[:300],
                                  "reference": repr(theirs)[:300]})
    print(json.dumps({"protocol": protocol, "seed": seed, "streams": count,
                      "outcomes": dict(outcomes), "disagreements": disagreements,
                      "seconds": round(time.perf_counter() - start, 2)}))


if __name__ == "__main__":
    main()
