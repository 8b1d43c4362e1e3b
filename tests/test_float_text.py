"""The core's float texts against the interpreter's own repr and format(x, '.16g')."""
import math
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
