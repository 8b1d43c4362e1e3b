"""History values built to crash the interpreter, or to take memory or time far beyond their
size: each is refused, or read within bounds, and honest values of the same shapes still
read. Each hostile value is read in a child interpreter under a memory cap."""
import pickle
import time

import numpy as np
import pytest

from capped_child import run_capped
from history_files import set_raw_value, write_history, write_many, write_report

# Stores the stream on standard input as entry 0 of a history and reads it; prints what the
# reading raised (type and message) or "read <number of records>".
READ_ONE = """
import pickle, kelvane_base
from history_files import set_raw_value, write_history, write_many, write_report
folder = __import__("pathlib").Path(sys.argv[1])
hist = write_history(folder / "hostile.hst", {"last": 0})
set_raw_value(hist, "0", sys.stdin.buffer.read())
try:
    records = kelvane_base.read_opt_hst(str(hist), str(write_report(folder / "report.html")))
    print("read", len(records))
except Exception as e:
    print(type(e).__name__, e)
"""


def read_in_child(tmp_path, blob, timeout=120):
    run = run_capped(READ_ONE, tmp_path, stdin=blob, timeout=timeout)
    assert run.returncode == 0, run.stderr[-2000:]
    return run.stdout.decode()


def hidden_behind_frame(hidden):
    """A protocol-4 stream whose first frame ends two bytes into the length of a BINUNICODE.
    A reader that drops the rest of a frame when an argument does not fit in it (the host's C
    unpickler reading a file) takes the length from the four bytes after the frame, reads
    that many bytes of text and then runs `hidden`; a reader that goes straight on takes a
    length that skips `hidden` and sees one harmless text."""
    k = 0
    while 2 + k + len(hidden) > 65536 * k + 65535:
        k += 1
    low = 2 + k + len(hidden) - 65536 * k
    tail = max(0, -low)
    low = max(0, low)
    frame = b"X" + bytes([low & 0xFF, low >> 8])
    return (b"\x80\x04\x95" + len(frame).to_bytes(8, "little") + frame + bytes([k, 0, 0, 0])
            + b"s" * k + hidden + b"N" * tail + b".")


@pytest.mark.parametrize("hidden", [
    b"}" + b")" + b"\x85" * 400_000 + b"Ns.",        # a tuple nested 400,000 deep as a key
    b"Nr" + (0x08000000).to_bytes(4, "little") + b".",  # a memo index of 128 million
], ids=["deep-key", "huge-memo-index"])
def test_opcodes_hidden_behind_a_frame_end_are_refused(tmp_path, hidden):
    out = read_in_child(tmp_path, hidden_behind_frame(hidden))
    assert out.startswith("UnpicklingError Refused to decode the history value under key '0': "
                          "an opcode crosses the end of its frame"), out


@pytest.mark.parametrize("protocol", [4, 5])
def test_framed_histories_with_large_arrays_still_read(tmp_path, protocol):
    """Large arrays are written between frames; pickle.dumps and sqlitedict both frame."""
    values = {"x": np.arange(20_000.0), "y": np.linspace(0.0, 1.0, 7).reshape(7, 1),
              "z": np.arange(70_000, dtype=np.int8)}
    entry = {"xuser": values, "funcs": {"f": np.float64(1.5)}, "iter": 3}
    hist = write_history(tmp_path / "OptView.hst", {"0": entry, "last": 0}, protocol)
    rep = write_report(tmp_path / "report.html")
    import kelvane_base
    first = kelvane_base.read_opt_hst(str(hist), str(rep))[0]
    set_raw_value(hist, "0", pickle.dumps(entry, protocol))
    second = kelvane_base.read_opt_hst(str(hist), str(rep))[0]
    for record in (first, second):
        assert record["design_variables"] == {k: v.astype(float).tolist() if v.size > 1 else
                                              float(v) for k, v in values.items()}
        assert record["iteration"] == 3 and record["functions"] == {"f": 1.5}


def shared_lists(n):
    """[[[1.0] * n] * n] * n: each list pickled once and referred to through the memo."""
    return pickle.dumps({"xuser": {"c": [[[1.0] * n] * n] * n}}, 4)


def shared_array(n):
    return pickle.dumps({"xuser": {"c": [np.ones(n)] * n}}, 5)


def cyclic(protocol):
    items = []
    items.extend([items, items])
    return pickle.dumps({"xuser": {"c": items}, "junk": [1.0]}, protocol)


@pytest.mark.parametrize("blob, reason", [
    (shared_lists(300), "hold more elements than the stream has bytes"),
    (shared_lists(1000), "hold more elements than the stream has bytes"),
    (shared_array(1000), "hold more elements than the stream has bytes"),
    (cyclic(2), "a list or tuple contains itself"),
    (cyclic(5), "a list or tuple contains itself"),
], ids=["lists-300", "lists-1000", "arrays", "cycle-p2", "cycle-p5"])
def test_shared_containers_count_each_time_they_are_reached(tmp_path, blob, reason):
    assert len(blob) < 20_000
    out = read_in_child(tmp_path, blob)
    assert out.startswith("UnpicklingError") and reason in out, out


def test_honest_sharing_and_mapping_cycles_still_read(tmp_path):
    import kelvane_base
    shape = (1.0, 2.0)
    entry = {"xuser": {"a": shape, "b": shape, "c": np.arange(3.0)}}
    entry["self"] = entry                       # a mapping that holds itself, as numpy never
    entry["xuser"]["d"] = entry["xuser"]["c"]   # expands a mapping
    hist = write_history(tmp_path / "OptView.hst", {"0": entry, "last": 0})
    records = kelvane_base.read_opt_hst(str(hist), str(write_report(tmp_path / "r.html")))
    assert records[0]["design_variables"] == {"a": [1.0, 2.0], "b": [1.0, 2.0],
                                              "c": [0.0, 1.0, 2.0], "d": [0.0, 1.0, 2.0]}


P = 2**61 - 1  # integers k * P all hash alike


def long1(value):
    data = value.to_bytes((value.bit_length() + 8) // 8, "little", signed=True)
    return b"\x8a" + bytes([len(data)]) + data


def colliding_mapping(count):
    """A 400 KB entry whose "junk" mapping has integer keys that all share one hash: the
    host's own pickle.loads takes seconds to insert them."""
    items = b"".join(long1(k * P) + b"N" for k in range(1, count))
    return (b"\x80\x04}(\x8c\x05xuser}\x8c\x04junk}(" + items + b"uu.")


@pytest.mark.parametrize("blob", [
    colliding_mapping(33_000),
    b"\x80\x04}(\x8c\x05xuser}\x8c\x04junk\x8f(" + b"".join(long1(k * P) for k in range(1, 33_000))
    + b"\x90u.",
    pickle.dumps({"xuser": {}, "junk": {1: "a"}}, 2),
    pickle.dumps({"xuser": {}, "junk": {(1, 2): 0.5}}, 0),
], ids=["mapping", "set", "small-int-key", "tuple-key"])
def test_mappings_and_sets_with_keys_that_are_not_text_are_refused(tmp_path, blob):
    out = read_in_child(tmp_path, blob)
    assert out.startswith("UnpicklingError Refused to decode the history value under key '0': "
                          "a mapping key or set member is not text"), out


def timed_read(tmp_path, name, items):
    import kelvane_base
    hist = write_many(tmp_path / name, items)
    rep = write_report(tmp_path / "report.html")
    start = time.perf_counter()
    records = kelvane_base.read_opt_hst(str(hist), str(rep))
    return time.perf_counter() - start, records


def many_iterations(n, factor):
    """n entries whose iteration numbers are multiples of `factor`."""
    return {**{str(i): {"iter": (i + 1) * factor} for i in range(n)}, "last": n - 1}


def objinfo_list(n, factor):
    """objInfo as a list of n multiples of `factor`."""
    return {"0": {"funcs": {"f": 1.0}}, "last": 0, "objInfo": [k * factor for k in range(1, n)]}


@pytest.mark.parametrize("history", [many_iterations, objinfo_list])
def test_integers_that_share_a_hash_cost_no_more_than_any_others(tmp_path, history):
    """Multiples of 2**61 - 1 all hash alike: reading 30,000 of them takes about as long as
    reading 30,000 integers that hash apart (it took ten times as long and more)."""
    plain_time, plain_records = timed_read(tmp_path, "plain.hst", history(30_000, 1))
    colliding_time, records = timed_read(tmp_path, "colliding.hst", history(30_000, P))
    assert [r["iteration"] for r in records] == [r["iteration"] * (P if history is
                                                                  many_iterations else 1)
                                                 for r in plain_records]
    assert colliding_time < 3 * plain_time + 0.5, (colliding_time, plain_time)
