"""The core's float texts against the interpreter's own repr, format(x, '.16g') and float()."""
import math
import os
import random
import struct
import subprocess

import pytest


def bits(x):
    return format(struct.unpack("<Q", struct.pack("<d", x))[0], "016x")


def edge_doubles():
    values = [0.0, -0.0, math.inf, -math.inf, math.nan, 5e-324, -5e-324, 2.2250738585072014e-308,
              1.7976931348623157e308, 0.1, 0.2, 0.3, 1 / 3, 2 / 3, 1e16, 1e15, 9999999999999998.0,
              1e-4, 1e-5, 0.00009999999999999999, 123456789012345678.0, 0.5, 1.5, 2.5,
              1e22, 1e23, 9.5, 0.05, 1.66533e-14, 2.5e6, 100.0, 1e300 * 10]
    for e in range(-30, 31):
        values += [10.0 ** e, -(10.0 ** e), 1.5 * 10.0 ** e, 10.0 ** e * (1 + 2 ** -52)]
    # Values exactly halfway between two 16-digit decimals, and their neighbours.
    for digits in ("1.2345678901234565", "9.9999999999999995", "1.0000000000000005"):
        x = float(digits)
        values += [x, math.nextafter(x, math.inf), math.nextafter(x, -math.inf)]
    return values


def random_doubles(count, seed):
    rng = random.Random(seed)
    out = []
    while len(out) < count:
        x = struct.unpack("<d", struct.pack("<Q", rng.getrandbits(64)))[0]
        out.append(x)
        out.append(rng.uniform(-1e6, 1e6))
        out.append(rng.random() * 10.0 ** rng.randint(-20, 20))
    return out


def test_float_texts_match_the_interpreter(core_build_dir):
    probe = core_build_dir / "src" / "common" / "float_text_probe"
    if not probe.exists():
        pytest.fail(f"{probe} was not built")
    values = edge_doubles() + random_doubles(60000, seed=20261214)
    result = subprocess.run([str(probe)], input="\n".join(bits(x) for x in values) + "\n",
                            capture_output=True, text=True, timeout=120, check=True)
    lines = result.stdout.splitlines()
    assert len(lines) == len(values)
    mismatches = []
    for x, line in zip(values, lines):
        expected = f"{x!r}\t{format(x, '.16g')}"
        if line != expected:
            mismatches.append((x.hex(), expected, line))
    assert mismatches[:10] == []


def host_float_text(text):
    try:
        return repr(float(text))
    except ValueError:
        return "-"


def test_utf8_number_texts_read_as_the_interpreters_float(core_build_dir):
    """Every character on both sides of a digit, and bytes that are not UTF-8 (which the host
    decodes to escapes, as it does in file names)."""
    probe = core_build_dir / "src" / "common" / "float_text_probe"
    if not probe.exists():
        pytest.fail(f"{probe} was not built")
    texts = []
    for code in range(0x110000):
        if 0xD800 <= code <= 0xDFFF:
            continue
        c = chr(code)
        texts.append((c + "1" + c).encode())
    texts += [b"3\xff", b"\xc0\xb3", b"\xe0\x80\xb3", b"\xd9\xa3\xa3", b"\xed\xa0\x803",
              b"\xf4\x90\x80\x80", b"\xd9", b"1\xd9", b"\xef\xbc\x91.\xef\xbc"]
    texts += ["1\u0663.\u0966e\uff12".encode(), "-\u0663_\u0660".encode(), b"  inf ", b"1__0"]
    result = subprocess.run([str(probe), "--read"], input="\n".join(t.hex() for t in texts) + "\n",
                            capture_output=True, text=True, timeout=300, check=True)
    lines = result.stdout.splitlines()
    assert len(lines) == len(texts)
    mismatches = [(t, host_float_text(os.fsdecode(t)), line) for t, line in zip(texts, lines)
                  if line != host_float_text(os.fsdecode(t))]
    assert mismatches[:10] == []
    # The comparison covers digits of many scripts, not only texts that are no number.
    assert sum(line != "-" for line in lines) > 600
