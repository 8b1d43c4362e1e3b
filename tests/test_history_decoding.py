"""Plain-data decoding of history values: what numpy's and the host's pickles give, and what
hostile or corrupt streams cannot do."""
import collections
import os
import pathlib
import pickle
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import kelvane_base

from history_files import set_raw_value, write_history, write_report


@pytest.fixture
def decode(tmp_path):
    """Stores one raw stream as entry 0 and reads it back through read_opt_hst."""
    hist = write_history(tmp_path / "OptView.hst", {"last": 0})
    rep = write_report(tmp_path / "report.html")

    def decode(blob, key="0"):
        set_raw_value(hist, key, blob)
        return kelvane_base.read_opt_hst(str(hist), str(rep))
    return decode


VALUES = {
    "f8": np.array([1.5, -2.25, 1e300]),
    "f4_be": np.array([[1.5, 2.5], [3.5, 4.5]], dtype=">f4"),
    "fortran": np.asfortranarray(np.arange(6.0).reshape(2, 3)),
    "i8": np.array([-3, 4, 2**40]),
    "i1": np.array([-128, 127], dtype=np.int8),
    "i2_be": np.array([-300, 7], dtype=">i2"),
    "u1": np.array([0, 255], dtype=np.uint8),
    "u8": np.array([2**64 - 1, 2**53 + 1], dtype=np.uint64),
    "fortran_i4": np.asfortranarray(np.arange(-3, 3, dtype=np.int32).reshape(2, 3)),
    "bool": np.array([True, False]),
    "zero_d": np.array(7.0),
    "empty": np.zeros((0, 3)),
    "f2": np.array([0.5], dtype=np.float16),
    "f2_edges": np.array([6e-8, -65504.0, np.inf, -0.0], dtype=">f2"),
    "scalar_f8": np.float64(2.5),
    "scalar_i4": np.int32(-9),
    "scalar_bool": np.bool_(True),
    "sliced": np.arange(10.0)[::3],
}


@pytest.mark.parametrize("protocol", range(0, pickle.HIGHEST_PROTOCOL + 1))
def test_numpy_values_decode_as_pickle_loads_gives_them(decode, protocol):
    funcs = collections.OrderedDict((name, value) for name, value in VALUES.items())
    blob = pickle.dumps({"xuser": {}, "funcs": funcs, "extra": (b"", b"\x00\xff", [None, 1])},
                        protocol=protocol)
    record = decode(blob)[0]
    for name, value in VALUES.items():
        expected = np.asarray(value, dtype=float)
        expected = float(expected.reshape(-1)[0]) if expected.size == 1 else expected.tolist()
        assert record["functions"][name] == expected, name


def evil(function, *args):
    """A stream that calls `function(*args)` when unpickled without restriction."""
    class Evil:
        def __reduce__(self):
            return function, args
    return Evil()


def custom(module, name):
    class Custom:
        pass
    Custom.__module__, Custom.__qualname__ = module, name
    return Custom


HOSTILE = [
    (lambda p: pickle.dumps(evil(os.system, "touch pwned"), p), "posix.system"),
    (lambda p: pickle.dumps(evil(eval, "1"), p), "eval"),
    (lambda p: pickle.dumps({"xuser": evil(np.ndarray, (1,), "O", b"AAAAAAAA")}, p),
     "numpy.ndarray"),
    (lambda p: pickle.dumps(np.array([1, None], dtype=object), p), "not numeric"),
    (lambda p: pickle.dumps(np.zeros(2, dtype=[("a", "f8")]), p), "not plain data"),
    (lambda p: pickle.dumps(np.array(["2020-01-01"], dtype="M8[D]"), p), "not plain data"),
    (lambda p: pickle.dumps(np.array(["ab"]), p), "not numeric"),
    (lambda p: pickle.dumps(np.ma.array([1.0]), p), "numpy.ma.core"),
    (lambda p: pickle.dumps(evil(getattr, "text", "upper"), p), "getattr"),
    (lambda p: pickle.dumps(evil(collections.OrderedDict, {"xuser": {}}), p),
     "collections.OrderedDict"),
]


@pytest.mark.parametrize("protocol", [2, 5])
@pytest.mark.parametrize("make, named", HOSTILE)
def test_hostile_streams_are_refused_naming_key_and_global(decode, tmp_path, monkeypatch,
                                                          protocol, make, named):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(pickle.UnpicklingError) as info:
        decode(make(protocol))
    assert "under key '0'" in str(info.value) and named in str(info.value)
    assert not (tmp_path / "pwned").exists()


# Streams that change an honest array's bytes: each must be refused before numpy sees them.
def tampered(old, new, protocol=5, value=np.array([1.0, 2.0])):
    blob = pickle.dumps(value, protocol=protocol)
    assert old in blob
    return blob.replace(old, new, 1)


def shared_data(count):
    """`count` arrays over one memoised bytes object of 800 bytes: each would copy it."""
    frombuffer = (getattr(np, "_core", None) or np.core).numeric._frombuffer
    shared = bytes(800)

    class Shared:
        def __reduce__(self):
            return frombuffer, (shared, np.dtype("f8"), (100,), "C")
    return pickle.dumps({"xuser": {"x": [Shared() for _ in range(count)]}}, 5)


def shadowed(**attributes):
    """An OrderedDict whose attributes would stand in for its methods."""
    od = collections.OrderedDict(xuser=collections.OrderedDict(x=np.array(3.0)), iter=0)
    for name, value in attributes.items():
        setattr(od, name, value)
    return od


def repeated_encoding(count):
    """`count` calls of _codecs.encode on one memoised text of 1000 characters."""
    import codecs
    args = ("A" * 1000, "latin1")

    class Encoded:
        def __reduce__(self):
            return codecs.encode, args
    return pickle.dumps({"xuser": {}, "junk": [Encoded() for _ in range(count)]}, 2)


# Streams that numpy's own reconstruction refuses, and one whose element type it takes with a
# flag that has each element read as a pointer (a float32 1.5 then reads as -0.0177).
NUMPY_REFUSES = [
    pytest.param(tampered(b"(K\x01K\x02\x85", b"(K\x02K\x02\x85", 2), "state version 2",
                 id="state-version"),
    pytest.param(tampered(b"X\x01\x00\x00\x00bq", b"X\x01\x00\x00\x00yq", 2),
                 "type code b'y'", id="type-code"),
    pytest.param(tampered(b"K\x00\x85q", b"K\x00\x85\x85q", 2), "shape", id="nested-shape"),
]


@pytest.mark.parametrize("blob, reason", NUMPY_REFUSES)
def test_streams_that_numpy_refuses_are_refused(decode, blob, reason):
    with pytest.raises((TypeError, ValueError)):
        pickle.loads(blob)
    with pytest.raises(pickle.UnpicklingError, match=reason):
        decode(blob)


@pytest.mark.parametrize("blob, reason", [
    pytest.param(tampered(b"K\x00tq", b"K\x04tq", 2, np.float32(1.5)), "flags 4",
                 id="dtype-flags"),
    (tampered(b"K\x02\x85", b"K\x03\x85"), "does not fit"),        # shape claims 3 elements
    (tampered(b"K\x02\x85", b"J\xff\xff\xff\xff\x85"), "non-negative"),
    (tampered(b"\x8c\x01C", b"\x8c\x01X"), "unexpected arguments"),  # order 'X'
    (tampered(b"f8", b"O8"), "not numeric"),
    (tampered(b"f8", b"V8"), "not numeric"),
    (tampered(b"K\x01K\x02\x85", b"K\x01K\x05\x85", 2), "does not fit"),
    (tampered(b"latin1", b"utf_8_", 2), "_codecs.encode"),
    (pickle.dumps(evil(bytes, 10**12), 2).replace(b"builtins", b"__builtin__"), "bytes"),
    (b"\x80\x02]r\xff\xff\xff\x7f.", "memo index"),             # would reserve 16 GiB
    (b"(lp99999999\n.", "memo index"),
    (b"\x80\x05\x96\x00\x00\x00\x00\x02\x00\x00\x00.", "past the end"),
    pytest.param(shared_data(20), "arrays are larger than the stream", id="shared-data"),
    pytest.param(repeated_encoding(20), "_codecs.encode", id="repeated-encoding"),
    pytest.param(pickle.dumps(shadowed(items=collections.OrderedDict), 2),
                 "OrderedDict with a state", id="shadowed-items"),
    pytest.param(pickle.dumps(shadowed(get=np.dtype), 5), "OrderedDict with a state",
                 id="shadowed-get"),
    pytest.param(pickle.dumps(np.zeros((10**6, 0)), 5), "arrays are larger than the stream",
                 id="empty-rows"),
    (pickle.dumps(evil(np.dtype, "f8"), 5).replace(b"\x8c\x05numpy", b"\x8c\x05numpy"), "numpy.dtype"),
])
def test_tampered_numpy_streams_are_refused(decode, blob, reason):
    with pytest.raises(pickle.UnpicklingError, match=reason):
        decode(blob)


@pytest.mark.parametrize("protocol", [0, 2, 5])
def test_arrays_sharing_one_memoised_byte_still_decode(decode, protocol):
    """Honest pickles share the host's one-byte and empty bytes objects between arrays."""
    values = [np.array([True]), np.array([], dtype="u1")] * 40 + [np.array([7], dtype="i1")] * 2
    blob = pickle.dumps({"funcs": {f"v{i}": v.copy() for i, v in enumerate(values)}}, protocol)
    assert len(decode(blob)[0]["functions"]) == len(values)
    assert decode(shared_data(1))[0]["design_variables"] == {"x": [[0.0] * 100]}
    assert decode(repeated_encoding(1))[0]["iteration"] == 0


def test_a_stream_that_changes_a_shared_numpy_name_is_the_one_refused(tmp_path):
    """A BUILD on the name numpy.dtype itself, in a value whose result is plain data."""
    hist = write_history(tmp_path / "OptView.hst", {
        "0": {}, "1": {"xuser": {"x": np.array([1.0, 2.0])}}, "last": 1})
    set_raw_value(hist, "0", b"cnumpy\ndtype\n}b0" + pickle.dumps({"xuser": {"a": 1.0}}, 0))
    with pytest.raises(pickle.UnpicklingError, match="under key '0': an unexpected use of "
                                                     "numpy.dtype"):
        kelvane_base.read_opt_hst(str(hist), str(write_report(tmp_path / "report.html")))


def test_only_kept_keys_are_decoded(decode):
    honest = pickle.dumps({"xuser": {"a": np.array(3.0)}}, 5)
    decode(honest)
    for key in ("optProb", "metadata", "x1", "00x"):
        assert decode(pickle.dumps(evil(os.system, "false"), 5), key)[0]["design_variables"] == {
            "a": 3.0}
    with pytest.raises(pickle.UnpicklingError, match="under key 'objInfo'"):
        decode(pickle.dumps(evil(os.system, "false"), 5), "objInfo")


# Tuples nested a million deep, hashed as a dict key, a set member or in a frozenset: the
# host's own pickle.loads overflows the C stack on each, so they run in a child interpreter.
DEEP_TUPLE = b")" + b"\x85" * 1_000_000
NESTED = [
    b"\x80\x04}" + DEEP_TUPLE + b"Ns.",
    b"\x80\x04\x8f(" + DEEP_TUPLE + b"\x90.",
    b"\x80\x04(" + DEEP_TUPLE + b"\x91.",
    b"(dp0\n" + b"(" * 200_000 + b"t" * 200_000 + b"Ns.",
]

DEEP = textwrap.dedent("""
    import pickle, sys
    sys.path.insert(0, sys.argv[1])
    from history_files import set_raw_value, write_history, write_report
    import kelvane_base
    folder = __import__("pathlib").Path(sys.argv[2])
    hist = write_history(folder / "deep.hst", {"last": 0})
    rep = str(write_report(folder / "report.html"))
    set_raw_value(hist, "0", sys.stdin.buffer.read())
    try:
        kelvane_base.read_opt_hst(str(hist), rep)
    except pickle.UnpicklingError as e:
        print(e)
""")


@pytest.mark.parametrize("blob", NESTED, ids=["dict_key", "set_member", "frozenset", "marked"])
def test_deeply_nested_tuples_are_refused_without_a_crash(tmp_path, blob):
    tests = str(pathlib.Path(__file__).parent)
    run = subprocess.run([sys.executable, "-c", DEEP, tests, str(tmp_path)], input=blob,
                         capture_output=True, timeout=120)
    assert run.returncode == 0, run.stderr[-2000:]
    assert b"under key '0': a tuple is nested too deeply" in run.stdout


@pytest.mark.parametrize("blob, error", [
    (b"", EOFError), (b"\x80\x05garbage", pickle.UnpicklingError),
    (pickle.dumps({"xuser": {}})[:-5], pickle.UnpicklingError),
])
def test_corrupt_streams_give_the_host_errors(decode, blob, error):
    with pytest.raises(error):
        decode(blob)
